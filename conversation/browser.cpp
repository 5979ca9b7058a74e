/*
 * Finds web addresses in plain text, hands links to the system browser and shows local HTML files
 * in a modal viewer. Everything meets at isWebLink: linkedText asks it before making an anchor,
 * openLink before opening, and the viewer before it shows a tip or asks the user. A click in the
 * viewer goes through confirmAndOpen, which ends in openLink, so the rule is applied again at the
 * last step.
 */
#include "conversation/browser.h"

#include "kit/named.h"
#include "platform/desktopopener.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// The message in openHtml states this limit in words and has to change with it.
constexpr qint64 kMaxHtmlBytes = 8 * 1024 * 1024;

// The viewer's document: every resource a page asks for (pictures, style sheets, frames, on disk,
// in resources or on the network) is answered here without being read.
class AttachmentDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;
    ~AttachmentDocument() override = default;

protected:
    // The base version is not called, because it would pass the request to the parent text
    // browser, which reads files.
    QVariant loadResource(int type, const QUrl&) override
    {
        if (type == QTextDocument::ImageResource) {
            QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
            blank.fill(Qt::transparent);
            return blank;
        }
        return QByteArray();
    }
};

const QRegularExpression& urlPattern()
{
    // A match ends at white space, quotes, angle brackets or the listed Chinese punctuation, so an
    // address written straight into a Chinese sentence stops where the sentence goes on.
    static const QRegularExpression pattern(QStringLiteral("https?://[^\\s<>\"'，。！？、【】]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Drops sentence punctuation from the end, and a closing bracket just while there are more closing
// than opening ones: "a_(b))." becomes "a_(b)".
QString trimmedCandidate(QString candidate)
{
    static const QString trimSet = QStringLiteral(".,;:!?");
    while (!candidate.isEmpty()) {
        const QChar last = candidate.back();
        if (trimSet.contains(last))
            candidate.chop(1);
        else if (last == QLatin1Char(')') && candidate.count(QLatin1Char(')')) > candidate.count(QLatin1Char('(')))
            candidate.chop(1);
        else
            break;
    }
    return candidate;
}

// In the viewer a link's text need not match its target, so the user sees the full address and
// says yes before it leaves the program.
void confirmAndOpen(QWidget* parent, const QUrl& url)
{
    QMessageBox box(QMessageBox::Question, QObject::tr("打开网页"),
                    QObject::tr("要在浏览器中打开这个网址吗？") + QLatin1Char('\n') + url.toString(QUrl::FullyEncoded),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Plain text keeps the box from rendering anything in the address as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        Browser::openLink(parent, url);
}

} // namespace

namespace Browser {

bool isWebLink(const QUrl& url)
{
    // User information is refused because the part before an "@" can look like the host while the
    // link leads to the one after it.
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QString linkedText(const QString& text)
{
    QString out;
    qsizetype pos = 0;
    QRegularExpressionMatchIterator it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString candidate = trimmedCandidate(match.captured());
        const QUrl url(candidate, QUrl::StrictMode);
        // A refused match leaves pos where it was, so its text goes out escaped with the next
        // plain stretch.
        if (candidate.isEmpty() || !isWebLink(url))
            continue;
        out += QStringView(text).mid(pos, match.capturedStart() - pos).toString().toHtmlEscaped();
        out += QStringLiteral("<a href=\"%1\">%2</a>")
                   .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), candidate.toHtmlEscaped());
        // Moves on by the trimmed length, not the matched one: a match at 5 of 20 characters,
        // trimmed to 19, sets pos to 24, and the cut full stop follows as plain text.
        pos = match.capturedStart() + candidate.size();
    }
    out += QStringView(text).mid(pos).toString().toHtmlEscaped();
    // Done after the escaping, or the tags would be escaped too. No anchor is split, since a match
    // cannot contain a line feed.
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

bool openLink(QWidget* parent, const QUrl& url)
{
    if (!isWebLink(url))
        return false;
    // A link that passes the check but cannot be opened is reported to the user, unlike a refused
    // one.
    if (DesktopOpener::open(url))
        return true;
    QMessageBox::information(parent, QObject::tr("打开网页"), QObject::tr("此设备暂时无法打开这个网页。"));
    return false;
}

bool openHtml(QWidget* parent, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxHtmlBytes) {
        QMessageBox::information(parent, QObject::tr("HTML 预览"), QObject::tr("此 HTML 文档超过 8 MiB。请另存后打开。"));
        return false;
    }
    // One byte to spare tells a file that grew after its size was taken.
    const QByteArray bytes = file.read(kMaxHtmlBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxHtmlBytes)
        return false;

    QDialog dialog(parent);
    dialog.setWindowTitle(QFileInfo(path).fileName());
    auto* layout = new QVBoxLayout(&dialog);
    auto* page = new QTextBrowser;
    page->setObjectName(QStringLiteral("localHtmlPage"));
    // Has to be in place before setHtml, so that whatever the page asks for reaches this document.
    // The page owns it as its parent.
    page->setDocument(new AttachmentDocument(page));
    // With both switched off the browser never follows a link by itself; a click just raises
    // anchorClicked.
    page->setOpenLinks(false);
    page->setOpenExternalLinks(false);
    page->setHtml(QString::fromUtf8(bytes));
    layout->addWidget(page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    QObject::connect(page, &QTextBrowser::highlighted, &dialog, [page](const QUrl& url) {
        page->setToolTip(isWebLink(url) ? Kit::plainTip(url.toString(QUrl::FullyEncoded)) : QString());
    });
    QObject::connect(page, &QTextBrowser::anchorClicked, &dialog, [page, &dialog](const QUrl& url) {
        // A bare "#part" scrolls within the page. A link to another local file is neither this nor
        // a web link, so clicking it does nothing.
        if (url.isRelative() && url.path(QUrl::FullyDecoded).isEmpty() && url.hasFragment())
            page->scrollToAnchor(url.fragment(QUrl::FullyDecoded));
        else if (isWebLink(url))
            confirmAndOpen(&dialog, url);
    });

    dialog.resize(760, 540);
    dialog.exec();
    return true;
}

} // namespace Browser
