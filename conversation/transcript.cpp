#include "conversation/transcript.h"

#include "conversation/attachmentrow.h"
#include "conversation/browser.h"
#include "conversation/bubble.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "kit/chatcolors.h"
#include "kit/times.h"
#include "messaging/records.h"

#include <QDateTime>
#include <QEvent>
#include <QJsonValue>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

// Consecutive messages closer than this on one day share the earlier one's time line.
constexpr qint64 kPauseSeconds = 300;

// No bubble is shorter than its portrait.
constexpr int kMinBubbleHeight = 32;

QString timeText(qint64 created, qint64 previous)
{
    if (created < 1)
        return {};
    const QDateTime at = QDateTime::fromSecsSinceEpoch(created);
    if (previous != 0) {
        const QDateTime before = QDateTime::fromSecsSinceEpoch(previous);
        const qint64 gap = created - previous;
        if (at.date() == before.date() && gap > -kPauseSeconds && gap < kPauseSeconds)
            return {};
    }
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::nowMs()).date();
    return at.toString(at.date() == today ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm"));
}

} // namespace

Transcript::Transcript(QTextBrowser& view, QLabel& quoteLabel, std::function<void(QString)> retract)
    : QObject(&view)
    , view(view)
    , quoteLabel(quoteLabel)
    , retract(std::move(retract))
{
    // Every click goes through follow(), which alone decides what a link may do.
    view.setOpenLinks(false);
    view.setOpenExternalLinks(false);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The quote text is escaped where it is made; the label's only link is the cancel link.
    quoteLabel.setTextFormat(Qt::RichText);
    quoteLabel.setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    quoteLabel.hide();
    installGestures();
    // The reader's place: at the newest message the view follows every growth of the page (a
    // re-render, a layout finished later, a resize); scrolled up, it stays where the reader is.
    QScrollBar* bar = view.verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!rendering)
            atNewest = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!rendering && atNewest)
            bar->setValue(maximum);
    });
    connect(&view, &QTextBrowser::anchorClicked, this, &Transcript::follow);
    connect(&quoteLabel, &QLabel::linkActivated, this, [this] { clearQuote(); });
}

Transcript::~Transcript() = default;

void Transcript::renderLater()
{
    // After the view has finished its own handling of the event; one re-render for a burst.
    if (renderPending)
        return;
    renderPending = true;
    QTimer::singleShot(0, this, [this] {
        renderPending = false;
        if (!conversationId.isEmpty())
            show(conversationId, ownUid, records, names);
    });
}

void Transcript::show(const QString& conversationId, const QString& ownUid, const QJsonArray& records,
                      const QHash<QString, QString>& names)
{
    const bool opening = conversationId != this->conversationId || ownUid != this->ownUid;
    if (opening) {
        stopVoice();
        clearQuote();
        windowSize = 40;
        atNewest = true;
        lastHtml.clear();
        widthCache.clear();
    }
    this->conversationId = conversationId;
    this->ownUid = ownUid;
    this->records = records;
    this->names = names;

    const qint64 n = records.size();
    const qint64 hidden = n - windowSize;
    const qint64 first = std::max<qint64>(0, hidden);
    shown = QJsonArray();
    for (qint64 i = first; i < n; ++i)
        shown.append(records.at(i));

    // A page that cannot fit gets its scroll bar before it is laid out, so it is laid out once, at
    // the width it keeps: appearing later, the bar would narrow the view, which lays the page out
    // again and then renders it anew for the narrower bubbles.
    QScrollBar* bar = view.verticalScrollBar();
    const int value = bar->value();
    const bool holdBar = view.isVisible() && view.verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
                         && (opening || bar->isHidden())
                         && shown.size() * kMinBubbleHeight > view.viewport()->height();
    rendering = true;
    if (holdBar)
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (opening) {
        // The old document takes the previous conversation's images with it.
        // The view deletes a document it made itself when it is replaced; ours go later.
        const QPointer<QTextDocument> old = view.document();
        auto* fresh = new QTextDocument(&view);
        fresh->setDefaultFont(view.font());
        view.setDocument(fresh);
        if (old && old->parent() == &view)
            old->deleteLater();
    }
    pageWidth = view.viewport()->width();

    if (!voiceBlob.isEmpty()) {
        bool present = false;
        for (const QJsonValue& v : records) {
            const QJsonObject m = v.toObject();
            if (m.value(QStringLiteral("attachment")).toObject().value(QStringLiteral("blob")).toString() == voiceBlob
                && !Records::withdrawn(m)) {
                present = true;
                break;
            }
        }
        if (!present)
            stopVoice();
    }

    QString page;
    if (hidden > 0)
        page = tr("<p><a href='#more'>加载较早消息</a></p>");

    // Notes go in the page only: the action links count into `shown`.
    qsizetype nextNote = 0;
    const auto noteAt = [&](qsizetype i) { return notes.at(i).toObject().value(QStringLiteral("at")).toInteger(); };
    const QString noteColour = ChatColors::current().placeholder.name();
    const auto placeNotes = [&](qint64 until) {
        for (; nextNote < notes.size() && noteAt(nextNote) <= until; ++nextNote) {
            const QString line = notes.at(nextNote).toObject().value(QStringLiteral("text")).toString();
            const QString when = Kit::shortDateTime(QDateTime::fromSecsSinceEpoch(noteAt(nextNote)));
            page += QStringLiteral("<p align='center' style='color:%1'><small>%2 · %3</small></p>")
                        .arg(noteColour, line.toHtmlEscaped(), when.toHtmlEscaped());
        }
    };
    // Those older than the window stay with the hidden messages.
    if (first > 0) {
        const qint64 edge = records.at(first - 1).toObject().value(QStringLiteral("created")).toInteger();
        while (nextNote < notes.size() && noteAt(nextNote) <= edge)
            ++nextNote;
    }

    // The sign and the action of a voice row follow the player, which re-renders on every change.
    const QString playingBlob =
        voicePlayer && voicePlayer->playbackState() == QMediaPlayer::PlayingState ? voiceBlob : QString();
    QHash<QString, QString> portraits;
    bool quoteTarget = false;
    QTextDocument& document = *view.document();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QJsonObject m = shown.at(i).toObject();
        const QString from = m.value(QStringLiteral("from")).toString();
        const Records::Status status = Records::status(m);
        const bool own = from == ownUid;
        const bool withdrawn = Records::withdrawn(m);
        const QString index = QString::number(i);

        QString header;
        if (group && !own)
            header = names.contains(from) ? names.value(from) : from;

        QString statusLine;
        if (own && !withdrawn) {
            const qint64 read = Records::reachedDevices(m, "read");
            const qint64 delivered = Records::reachedDevices(m, "delivered");
            if (status == Records::Status::Pending)
                statusLine = tr("等待发送");
            else if (status == Records::Status::Failed)
                statusLine = tr("发送失败");
            else if (read != 0)
                statusLine = tr("%n 台已读", nullptr, int(read));
            else if (delivered != 0)
                statusLine = tr("%n 台已送达", nullptr, int(delivered));
            else
                statusLine = tr("服务器已接收");
        }

        placeNotes(m.value(QStringLiteral("created")).toInteger() - 1);
        const qint64 previous = i > 0 ? shown.at(i - 1).toObject().value(QStringLiteral("created")).toInteger() : 0;
        const QString time = timeText(m.value(QStringLiteral("created")).toInteger(), previous);

        QString body;
        if (withdrawn) {
            body = tr("消息已撤回");
        } else {
            if (!quoteId.isEmpty() && m.value(QStringLiteral("id")).toString() == quoteId && from == quoteFrom)
                quoteTarget = true;
            if (!m.value(QStringLiteral("quoteId")).toString().isEmpty()) {
                const QString quoted = m.value(QStringLiteral("quoteText")).toString();
                body += quoted.isEmpty() ? tr("<i>原消息不可见</i><br>")
                                         : tr("<a href='#jump%1'>引用：%2</a><br>").arg(index, quoted.toHtmlEscaped());
            }
            const QJsonObject attachment = m.value(QStringLiteral("attachment")).toObject();
            const bool nameOnly = !attachment.isEmpty()
                                  && m.value(QStringLiteral("text")) == attachment.value(QStringLiteral("name"));
            if (!attachment.isEmpty()) {
                body += AttachmentRow::html(view, attachment, index, own, client, playingBlob, voiceFailure);
                if (!nameOnly)
                    body += QStringLiteral("<br>");
            }
            QStringList labels;
            for (const QJsonValue& mention : m.value(QStringLiteral("mentions")).toArray()) {
                const QString uid = mention.toString();
                if (uid == QStringLiteral("*"))
                    labels.append(tr("@全体成员"));
                else if (uid == ownUid)
                    labels.append(tr("@我"));
                else if (names.contains(uid))
                    labels.append(QStringLiteral("@") + names.value(uid).toHtmlEscaped());
            }
            if (!labels.isEmpty())
                body += QStringLiteral("<b>") + labels.join(QLatin1Char(' ')) + QStringLiteral("</b><br>");
            if (!nameOnly)
                body += Browser::linkedText(m.value(QStringLiteral("text")).toString());
            const QJsonObject reactions = m.value(QStringLiteral("reactions")).toObject();
            for (auto it = reactions.constBegin(); it != reactions.constEnd(); ++it)
                body += tr("　%1 × %2").arg(it.key().toHtmlEscaped(), QString::number(it.value().toArray().size()));
        }

        auto portrait = portraits.constFind(from);
        if (portrait == portraits.constEnd()) {
            const QString label = own ? tr("我") : (names.contains(from) ? names.value(from) : from);
            const QByteArray png = client ? client->avatarPng(from) : QByteArray();
            portrait = portraits.insert(from, Bubble::portrait(document, from, label, png));
        }

        page += Bubble::html(view, own, index, *portrait, header, time, body, statusLine.toHtmlEscaped(), widthCache);
    }

    placeNotes(std::numeric_limits<qint64>::max());

    if (!quoteId.isEmpty() && !quoteTarget)
        clearQuote();

    // Replacing the page empties it for a moment, which must not count as the reader's move.
    const bool changed = page != lastHtml;
    if (changed)
        view.setHtml(page);
    if (holdBar)
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rendering = false;
    if (view.viewport()->width() != pageWidth)
        renderLater();
    if (!changed)
        return;
    bar->setValue(atNewest ? bar->maximum() : value);
    lastHtml = page;
}

void Transcript::showNewest()
{
    atNewest = true;
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
}
