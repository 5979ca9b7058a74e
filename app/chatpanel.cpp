/*
 * Runs the private chat side of the main window: which friend is selected, the draft, the history
 * shown, read marks, sending, key comparison and the friend filter. The list's current item
 * decides the conversation, and updateConversation brings header, editor and transcript in line
 * with it. On a switch it stores the old draft, loads the new one and leaves the read mark to
 * markReadAfterPaint, so that a conversation counts as read only once it could be seen. Until then
 * readMarkDue holds back the immediate mark that later refreshes would make.
 */
#include "app/mainwindow.h"

#include "app/mainwindowform.h"
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "kit/chateditor.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace {
// Extra data on the friend list's items, beside the uid under Qt::UserRole: the header text, and
// further text the filter searches. Code that fills the list must store them under these same
// numbers.
constexpr int kHeadingRole = Qt::UserRole + 23;
constexpr int kSearchRole = Qt::UserRole + 24;

// A key shown for comparison must be a real 32-byte key: a lenient decode would turn any text,
// or none, into a fingerprint that looks genuine.
QString keyFingerprint(const QString& key)
{
    // Characters outside Latin-1 turn into question marks here, which are not Base64, so the
    // strict decode rejects them too.
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32 || key.isEmpty())
        return QCoreApplication::translate("MainWindow", "密钥不可用");
    const QString hex =
        QString::fromLatin1(QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256).toHex()).toUpper();
    // SHA-256 gives 32 bytes, or 64 hex digits, which become 16 groups of four that two people can
    // read out and compare.
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4)
        groups.append(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}
}

namespace {
// Runs `painted` after the next paint event of `widget` has been handed on, then goes.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget& widget, std::function<void()> painted)
        : QObject(&widget)
        , m_painted(std::move(painted))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the event before the widget does, so the callback runs ahead of the
        // actual painting and should only queue work. Removing the filter and clearing the
        // callback limit it to one run; returning false lets the paint go on.
        if (event->type() == QEvent::Paint && m_painted) {
            watched->removeEventFilter(this);
            m_painted();
            m_painted = nullptr;
        }
        return false;
    }

private:
    std::function<void()> m_painted;
};
}

// Joins the known names from most to least personal and skips empty and repeated ones: remark
// "Ann", nickname "Ann", username "ann1" and uid "u7" give "Ann · ann1 · u7". With all four
// missing the result is empty.
QString contactLabel(const QJsonObject& row)
{
    QStringList kept;
    for (const char* key : {"remark", "nickname", "username", "uid"}) {
        const QString value = row.value(QLatin1String(key)).toString();
        if (!value.isEmpty() && !kept.contains(value))
            kept.append(value);
    }
    return kept.isEmpty() ? row.value(QStringLiteral("uid")).toString() : kept.join(QStringLiteral(" · "));
}

// Empty when no item is current, which the callers treat as no open conversation.
QString MainWindow::selectedUid() const
{
    const QListWidgetItem* item = ui->friendList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

MainWindow::Visibility MainWindow::liveVisibility() const
{
    Visibility v;
    v.window = isVisible() && !isMinimized() && isActiveWindow();
    v.application = QGuiApplication::applicationState() == Qt::ApplicationActive;
    v.chatPanel = ui->chatPanel->isVisible();
    v.groupWindowActive = groupWindow && groupWindow->isActiveWindow();
    return v;
}

// A probe, when set, replaces the live window state completely. Being visible is not enough: the
// window must be active too, and an active group window rules the private chat out.
bool MainWindow::privateChatVisible() const
{
    const Visibility v = visibilityProbe ? visibilityProbe() : liveVisibility();
    return v.window && v.application && v.chatPanel && !v.groupWindowActive;
}

void MainWindow::updateConversation()
{
    const QListWidgetItem* item = ui->friendList->currentItem();
    const QString uid = item ? item->data(Qt::UserRole).toString() : QString();
    const bool open = !uid.isEmpty();
    const bool self = uid == sessionUid;
    ui->friendInformation->setText(open ? item->data(kHeadingRole).toString() : tr("聊天"));
    const bool wide = !property("compactWidth").toBool();
    ui->blockFriendButton->setVisible(open && !self && wide);
    ui->verifyKeysButton->setVisible(open && !self && wide);
    ui->friendActions->setVisible(open && !self);

    // Only a real switch gets past this test; a refresh of the same conversation leaves the editor
    // alone, so typing is not overwritten. The old text is read before the editor is refilled, and
    // draftConversation changes before the client is called, so a nested call would skip this
    // block.
    if (uid != draftConversation) {
        const QString old = draftConversation;
        const QString oldText = ui->messageEditor->toPlainText();
        draftTimer.stop();
        draftConversation = uid;
        {
            // Loading a draft is not an edit: no typing state, no draft save.
            const QSignalBlocker block(ui->messageEditor);
            ui->messageEditor->setPlainText(
                client->conversationOptions(false, uid).value(QStringLiteral("draft")).toString());
        }
        if (!old.isEmpty())
            client->setConversationOption(false, old, QStringLiteral("draft"), oldText);
        if (privateChatVisible()) {
            client->setReading(false, uid, false);
            markReadAfterPaint(uid);
        }
    }

    // A refresh marks new messages read at once, unless a mark is still waiting for the paint or
    // the user set the conversation to unread by hand. Switching to a conversation does not check
    // that flag.
    if (open && privateChatVisible() && readMarkDue != uid
        && !client->conversationOptions(false, uid).value(QStringLiteral("manualUnread")).toBool())
        client->markConversationRead(false, uid);

    // Must follow the heading set above, which it replaces while the other side types; the next
    // refresh restores it.
    if (!client->typingUsers(false, uid).isEmpty())
        ui->friendInformation->setText(tr("对方正在输入…"));

    ui->messagePages->setCurrentIndex(open ? 1 : 0);
    ui->messageEditor->setEnabled(open);
    updateSendButton();

    QJsonArray shown;
    if (open) {
        for (const QJsonValue& v : client->conversationHistory(false, uid)) {
            const QJsonObject m = v.toObject();
            const QString from = m.value(QStringLiteral("from")).toString();
            const QString to = m.value(QStringLiteral("to")).toString();
            // Keeps messages between these two accounts in either direction. In a conversation
            // with oneself, both ends must be the own uid.
            if ((from == sessionUid && to == uid) || (from == uid && to == sessionUid))
                shown.append(m);
        }
    }
    // The uid stands in until a friend row offers a non-empty remark, nickname or username, tried
    // in that order.
    QString name = uid;
    for (const QJsonValue& v : client->friends()) {
        const QJsonObject row = v.toObject();
        if (row.value(QStringLiteral("uid")) != QJsonValue(uid))
            continue;
        for (const char* key : {"remark", "nickname", "username"}) {
            const QString value = row.value(QLatin1String(key)).toString();
            if (!value.isEmpty()) {
                name = value;
                break;
            }
        }
        break;
    }
    transcript->show(uid, sessionUid, shown, {{uid, name}});
}

// Replaces any mark still waiting, so one conversation at most is due at a time.
void MainWindow::markReadAfterPaint(const QString& uid)
{
    readMarkDue.clear();
    if (uid.isEmpty())
        return;
    if (!isVisible() || isMinimized()) {
        // Nothing will be painted.
        client->markConversationRead(false, uid);
        return;
    }
    readMarkDue = uid;
    // The number tells apart two visits to the same conversation: going from A to B and back to A
    // within a second leaves A's first callback with an outdated number, and it does nothing.
    const quint64 generation = ++readMarkGeneration;
    const auto mark = [this, uid, generation] {
        if (readMarkDue != uid || readMarkGeneration != generation)
            return;
        // Cleared even if the check below fails. If the user has moved away meanwhile, the
        // conversation stays unread and a later updateConversation is free to mark it.
        readMarkDue.clear();
        if (selectedUid() == uid && privateChatVisible())
            client->markConversationRead(false, uid);
    };
    // Posted from inside the paint, so it runs once the paint is done; the fallback covers a
    // window the platform never paints.
    auto* watch = new PaintWatch(*ui->conversationBar->viewport(), [this, mark] { QTimer::singleShot(0, this, mark); });
    // If the paint came first, readMarkDue is already clear and this call does nothing. The watch
    // is the timer's context, so destroying the viewport cancels the fallback along with it.
    QTimer::singleShot(1000, watch, [watch, mark] {
        mark();
        watch->deleteLater();
    });
}

void MainWindow::sendMessage()
{
    const QString uid = selectedUid();
    const QString text = ui->messageEditor->toPlainText();
    if (uid.isEmpty() || text.trimmed().isEmpty())
        return;
    // When the client refuses the message, the text and the quote stay in place for another try.
    // The text goes out untrimmed; trimming only serves the emptiness test.
    if (!client->sendText(uid, text, transcript->quoteFrom, transcript->quoteId))
        return;
    // The editor is emptied before saveDraft, so the sent text is no longer there to be kept as a
    // draft.
    ui->messageEditor->clear();
    saveDraft();
    transcript->clearQuote();
    transcript->showNewest();
}

// Uses the same conditions as sendMessage, so the button is not enabled for text that method would
// ignore.
void MainWindow::updateSendButton()
{
    ui->sendButton->setEnabled(!selectedUid().isEmpty() && !ui->messageEditor->toPlainText().trimmed().isEmpty());
}

void MainWindow::verifyKeys()
{
    const QString uid = selectedUid();
    if (uid.isEmpty())
        return;
    for (const QJsonValue& v : client->friends()) {
        const QJsonObject row = v.toObject();
        if (row.value(QStringLiteral("uid")).toString() != uid)
            continue;
        // The four values are filled in by a single arg call, so a percent sign inside one of them
        // is not taken for another placeholder. A uid missing from the friend list opens no box.
        QMessageBox box(QMessageBox::NoIcon, tr("核对设备密钥"),
                        tr("请与好友当面或通过其他可信渠道逐项核对指纹。\n\n我的设备 · %1\n%2\n\n对方设备 · %3\n%4")
                            .arg(sessionUid, keyFingerprint(client->publicKey()), uid,
                                 keyFingerprint(row.value(QStringLiteral("key")).toString())),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        box.exec();
        return;
    }
}

// An empty search matches every item and so brings the whole list back. Rows are hidden, not
// removed, which keeps their data and order.
void MainWindow::filterFriends()
{
    const QString q = ui->searchBar->text().trimmed();
    for (int i = 0; i < ui->friendList->count(); ++i) {
        QListWidgetItem* item = ui->friendList->item(i);
        const bool match = item->text().contains(q, Qt::CaseInsensitive)
                           || item->data(kSearchRole).toString().contains(q, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
}
