/*
 * Tests how Browser tells web links from other addresses, turns chat text into linked HTML, hands
 * links over and shows a local HTML file. Tests driven by a table have a _data slot that fills the
 * rows, and the slot of the same name runs once per row. Dialogs are handled by a callback that
 * must be queued with whenModal or inViewer before the call that opens them. The callback writes
 * what it sees into locals, which are compared after that call has returned.
 */
#include "conversation/browser.h"
#include "tests/support/modal.h"
#include "tests/support/pictures.h"
#include "tests/support/recordingopener.h"

#include <QtNetwork>
#include <QtTest>
#include <QtWidgets>

namespace {

// The place on screen of the first link to `href`, in the browser's viewport.
QPoint linkPoint(QTextBrowser& page, const QString& href)
{
    // A text fragment is a run of characters in one format, so a link is found by the href of its
    // run. The point holds for the present scroll position and must be asked for again after
    // scrolling.
    for (QTextBlock block = page.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() == href) {
                QTextCursor cursor(page.document());
                // One character in, the cursor's rectangle sits at the right edge of the link's
                // first letter; two pixels to the left is inside that letter, where a click hits
                // the link.
                cursor.setPosition(fragment.position() + 1);
                return page.cursorRect(cursor).center() - QPoint(2, 0);
            }
        }
    return {-1, -1};
}

// Runs `act` on the viewer of the next openHtml, then closes it.
void inViewer(std::function<void(QDialog&, QTextBrowser&)> act)
{
    // The dialog does not exist yet when this runs, so `act` is captured by value. Lambdas passed
    // in may still refer to the caller's locals, as the caller stays in the same scope until
    // openHtml returns.
    whenModal<QDialog>([act](QDialog* dialog) {
        auto* page = dialog->findChild<QTextBrowser*>(QStringLiteral("localHtmlPage"));
        if (page && act)
            act(*dialog, *page);
        // Done even without a page, so that the modal dialog ends and a failure does not turn into
        // a hang.
        dialog->reject();
    });
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void isWebLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << "https://example.org/a?b=c#d" << true;
        QTest::newRow("http with port") << "http://127.0.0.1:8080/" << true;
        QTest::newRow("capital scheme") << "HTTPS://EXAMPLE.ORG" << true;
        QTest::newRow("user info") << "https://user@example.org/" << false;
        QTest::newRow("password") << "https://user:pw@example.org/" << false;
        // The scheme is right but the host is empty, so the scheme alone does not decide.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("mail") << "mailto:a@example.org" << false;
        QTest::newRow("custom scheme") << "zd-avatar:/abc" << false;
        QTest::newRow("relative") << "other.html" << false;
        QTest::newRow("fragment") << "#top" << false;
    }

    void isWebLink()
    {
        QFETCH(QString, url);
        QFETCH(bool, web);
        QCOMPARE(Browser::isWebLink(QUrl(url)), web);
    }

    void linkedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("full stop after an address")
            << "See https://example.org/a." << "See <a href=\"https://example.org/a\">https://example.org/a</a>.";
        QTest::newRow("parentheses around")
            << "(https://example.org/x)" << "(<a href=\"https://example.org/x\">https://example.org/x</a>)";
        QTest::newRow("balanced inside")
            << "https://en.example.org/wiki/A_(b)"
            << "<a href=\"https://en.example.org/wiki/A_(b)\">https://en.example.org/wiki/A_(b)</a>";
        // Of the two closing parentheses one has its partner inside the address and stays; the
        // other belongs to the one before `https` and ends up outside the link, with the full
        // stop.
        QTest::newRow("balanced inside, wrapped")
            << "(https://e.org/A_(b))." << "(<a href=\"https://e.org/A_(b)\">https://e.org/A_(b)</a>).";
        QTest::newRow("Chinese full stop")
            << "看 https://example.org/a。好" << "看 <a href=\"https://example.org/a\">https://example.org/a</a>。好";
        QTest::newRow("Chinese comma")
            << "https://example.org/a，然后" << "<a href=\"https://example.org/a\">https://example.org/a</a>，然后";
        QTest::newRow("user info stays text") << "https://me@example.org/" << "https://me@example.org/";
        QTest::newRow("another scheme") << "ftp://example.org/x" << "ftp://example.org/x";
        // The href is the normalised URL, with scheme and host in lower case and the path's
        // capital A kept, while the visible text stays as typed.
        QTest::newRow("upper-case scheme")
            << "HTTP://EXAMPLE.ORG/A" << "<a href=\"http://example.org/A\">HTTP://EXAMPLE.ORG/A</a>";
        QTest::newRow("markup and a line feed") << "a<b & c\nd" << "a&lt;b &amp; c<br>d";
        QTest::newRow("address ends at <")
            << "https://e.org/<b>x</b>" << "<a href=\"https://e.org/\">https://e.org/</a>&lt;b&gt;x&lt;/b&gt;";
        QTest::newRow("two addresses")
            << "https://a.example https://b.example"
            << "<a href=\"https://a.example\">https://a.example</a> <a href=\"https://b.example\">https://b.example</a>";
        // Filling a template by chained arg() calls would take the %2 in the address for a place
        // marker. The escape must also stay encoded, since a decoded slash would name another
        // path.
        QTest::newRow("%2 inside an address")
            << "https://e.org/a%2Fb" << "<a href=\"https://e.org/a%2Fb\">https://e.org/a%2Fb</a>";
        QTest::newRow("broken escape is no address") << "https://e.org/%zz" << "https://e.org/%zz";
        QTest::newRow("non-ASCII path")
            << "https://e.org/路" << "<a href=\"https://e.org/%E8%B7%AF\">https://e.org/路</a>";
        QTest::newRow("ampersand in a query")
            << "https://e.org/?a=1&b=2" << "<a href=\"https://e.org/?a=1&amp;b=2\">https://e.org/?a=1&amp;b=2</a>";
        QTest::newRow("only a scheme") << "http://." << "http://.";
        QTest::newRow("nothing to link") << "" << "";
    }

    void linkedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(Browser::linkedText(text), html);
    }

    void openLink_data()
    {
        // `accepts` is what the opener answers, `reaches` whether the address gets to it at all,
        // `result` what openLink returns; an empty `message` means that no box is expected.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepts");
        QTest::addColumn<bool>("reaches");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("web link") << "https://example.org/" << true << true << true << QString();
        QTest::newRow("file link") << "file:///etc/passwd" << true << false << false << QString();
        QTest::newRow("user info") << "https://u@example.org/" << true << false << false << QString();
        QTest::newRow("opener fails") << "https://example.org/" << false << true << false
                                      << QStringLiteral("此设备暂时无法打开这个网页。");
    }

    void openLink()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepts);
        QFETCH(bool, reaches);
        QFETCH(bool, result);
        QFETCH(QString, message);
        RecordingOpener opener(accepts);
        QString shown;
        whenModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        QCOMPARE(Browser::openLink(nullptr, QUrl(url)), result);
        QCOMPARE(opener.opened, reaches ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        // Lets posted events run, so a box put off to the event loop is counted as well before the
        // text is compared.
        runPosted();
        QCOMPARE(shown, message);
    }

    void htmlSizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("8 MiB") << 8 * 1024 * 1024 << true;
        QTest::newRow("8 MiB and a byte") << 8 * 1024 * 1024 + 1 << false;
    }

    void htmlSizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, shown);
        QByteArray html = "<p>big</p><!--";
        // The filler sits in an HTML comment, so the page stays tiny to lay out. For the first
        // row: 14 bytes so far and 3 for the closing mark, thus 8388608 - 14 - 3 = 8388591 filler
        // bytes.
        html += QByteArray(size - html.size() - 3, 'x');
        html += "-->";
        QCOMPARE(html.size(), size);
        const QString path = write(QStringLiteral("big.html"), html);
        bool viewed = false;
        QString title, message;
        if (shown) {
            inViewer([&](QDialog& dialog, QTextBrowser& page) {
                viewed = page.toPlainText().contains(QStringLiteral("big"));
                title = dialog.windowTitle();
            });
        } else {
            whenModal<QMessageBox>([&message](QMessageBox* box) {
                message = box->text();
                box->accept();
            });
        }
        QCOMPARE(Browser::openHtml(nullptr, path), shown);
        QCOMPARE(viewed, shown);
        if (shown)
            QCOMPARE(title, QStringLiteral("big.html"));
        else
            QCOMPARE(message, QStringLiteral("此 HTML 文档超过 8 MiB。请另存后打开。"));
    }

    void unreadableFileShowsNothing()
    {
        // No handler is queued here: a modal box would wait for a click that nobody makes. A
        // missing file and a directory both have to fail quietly.
        QVERIFY(!Browser::openHtml(nullptr, m_dir.filePath(QStringLiteral("missing.html"))));
        QVERIFY(!Browser::openHtml(nullptr, m_dir.path()));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void thePageLoadsNothing()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            ++connections;
            delete server.nextPendingConnection();
        });
        const QString web = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        const QString redPng = write(QStringLiteral("red.png"), Pictures::encode(Pictures::filled(60, 60, Qt::red)));
        const QString redCss = write(QStringLiteral("red.css"), "p { color: #ff0000; background: #ff0000; }");
        // Style sheets and pictures are asked for over HTTP and as file URLs, through link,
        // @import and img, plus one picture by relative name. The multi-argument arg() fills all
        // markers in one pass, so a percent sign in a path is left alone.
        const QString page = QStringLiteral(
                                 "<html><head><link rel='stylesheet' href='%1/s.css'><link rel='stylesheet' href='%2'>"
                                 "<style>@import url(%1/i.css); @import url(%2);</style></head><body>"
                                 "<p>before</p><p><img src='%1/p.png' width='60' height='60'></p>"
                                 "<p><img src='%3' width='60' height='60'></p><p><img src='red.png'></p>"
                                 "<p>after</p></body></html>")
                                 .arg(web, QUrl::fromLocalFile(redCss).toString(), QUrl::fromLocalFile(redPng).toString());
        const QString path = write(QStringLiteral("page.html"), page.toUtf8());

        // -1 tells a viewer that did not appear from a page without red, which gives 0.
        int red = -1;
        QSize localImage;
        qreal height = 0;
        inViewer([&](QDialog&, QTextBrowser& view) {
            runPosted();
            const QImage shot = view.viewport()->grab().toImage();
            red = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // Adds 1 for a strongly red pixel; black text on a light page is not counted.
                    red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
                }
            // The size tells whether the file was read: the real picture is 60 by 60, while 1 by 1
            // is expected in its place.
            localImage = view.document()
                             ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(redPng))
                             .value<QImage>()
                             .size();
            height = view.document()->size().height();
        });
        QVERIFY(Browser::openHtml(nullptr, path));
        // A connection attempt would reach the server through the event loop, so pending events
        // run before the count is compared.
        QCoreApplication::processEvents();
        QCOMPARE(connections, 0);
        QCOMPARE(red, 0);
        QCOMPARE(localImage, QSize(1, 1));
        // The pictures keep their place: two 60-pixel rows between the paragraphs.
        QVERIFY2(height > 120, qPrintable(QString::number(height)));
    }

    void links()
    {
        // The web link shows one address and leads to another, so the checks below can tell
        // whether the tip and the question name the true target.
        QString body = QStringLiteral("<p><a href='#end'>down</a> <a href='https://evil.example/steal'>https://bank.example/</a> "
                                      "<a href='other.html'>other</a> <a href='mailto:a@example.org'>mail</a></p>");
        for (int i = 0; i < 200; ++i)
            body += QStringLiteral("<p>line %1</p>").arg(i);
        body += QStringLiteral("<p><a name='end'></a>end</p>");
        const QString path = write(QStringLiteral("links.html"), body.toUtf8());
        RecordingOpener opener;

        int scrolled = 0;
        QString tip, asked;
        Qt::TextFormat askedFormat = Qt::AutoText;
        QList<QUrl> afterNo, afterYes, afterOthers;
        bool quietOthers = true;
        inViewer([&](QDialog& dialog, QTextBrowser& page) {
            const QString target = QStringLiteral("https://evil.example/steal");
            const QPoint web = linkPoint(page, target);
            QTest::mouseMove(page.viewport(), web);
            // The tip arrives through events, so it is waited for. On failure the macro leaves
            // this lambda and not the test function; inViewer then still closes the dialog.
            QTRY_VERIFY(!page.toolTip().isEmpty());
            tip = page.toolTip();

            // Queued before the click because afterNo is read as soon as mouseClick returns, when
            // the question must already be answered.
            whenModal<QMessageBox>([&](QMessageBox* box) {
                asked = box->text();
                askedFormat = box->textFormat();
                box->button(QMessageBox::No)->click();
            });
            QTest::mouseClick(page.viewport(), Qt::LeftButton, {}, web);
            afterNo = opener.opened;
            whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
            QTest::mouseClick(page.viewport(), Qt::LeftButton, {}, web);
            afterYes = opener.opened;

            const int top = page.verticalScrollBar()->value();
            for (const QString& other : {QStringLiteral("other.html"), QStringLiteral("mailto:a@example.org")}) {
                QTest::mouseClick(page.viewport(), Qt::LeftButton, {}, linkPoint(page, other));
                runPosted();
                quietOthers = quietOthers && QApplication::activeModalWidget() == &dialog
                              && page.verticalScrollBar()->value() == top;
            }
            afterOthers = opener.opened;

            // Comes last because scrolling makes `web` and `top` stale.
            QTest::mouseClick(page.viewport(), Qt::LeftButton, {}, linkPoint(page, QStringLiteral("#end")));
            scrolled = page.verticalScrollBar()->value() - top;
        });
        QVERIFY(Browser::openHtml(nullptr, path));
        QVERIFY(tip.contains(QStringLiteral("https://evil.example/steal")));
        QVERIFY(asked.contains(QStringLiteral("https://evil.example/steal")));
        QCOMPARE(askedFormat, Qt::PlainText);
        QVERIFY(afterNo.isEmpty());
        QCOMPARE(afterYes, QList<QUrl>{QUrl(QStringLiteral("https://evil.example/steal"))});
        QVERIFY(quietOthers);
        QCOMPARE(afterOthers, afterYes);
        QVERIFY(scrolled > 100);
    }

private:
    // Replaces a file of the same name. The path is returned even when the file could not be
    // opened, so that failure shows up in the caller's checks.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

QTEST_MAIN(BrowserTest)
#include "tst_browser.moc"
