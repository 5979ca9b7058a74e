/*
 * Adds the help menu to the main window and ties it to the client. Entries that need an account
 * follow the client's changed signal, and a submitted report is confirmed in the status bar. On
 * authentication the client is asked for moderation decisions, and the first one still in force is
 * announced. The community rules are a Markdown resource shown in a modal dialog.
 */
#include "groupui/reportmenu.h"

#include "app/language.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "groupui/casewindow.h"
#include "groupui/reportdialog.h"
#include "kit/surfaces.h"
#include "platform/desktopopener.h"

#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Any language without a branch of its own gets community.md, so a new translation needs a branch
// here as well as its resource.
QString rulesDocument()
{
    const QString language = Language::effective();
    if (language == QLatin1String("en"))
        return QStringLiteral(":/docs/community-en.md");
    if (language == QLatin1String("zh-Hant"))
        return QStringLiteral(":/docs/community-zh-Hant.md");
    return QStringLiteral(":/docs/community.md");
}

void showRules(QMainWindow& window)
{
    QFile file(rulesDocument());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDialog dialog(&window);
    dialog.setWindowTitle(QObject::tr("社区规则与隐私"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    browser->setReadOnly(true);
    // A link never replaces the text nor loads a file; only a web page may leave, to the browser.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // With link opening off, the browser still emits anchorClicked, and this handler alone
    // decides: an https link goes to the desktop, while http, file and relative links do nothing.
    QObject::connect(browser, &QTextBrowser::anchorClicked, &dialog, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("https"))
            DesktopOpener::open(url);
    });
    browser->setMarkdown(QString::fromUtf8(file.readAll()));
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(620, 500);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}

}

void installReportMenu(QMainWindow& window, ChatClient& client)
{
    QMenu* menu = window.menuBar()->addMenu(QObject::tr("帮助"));

    QAction* policy = menu->addAction(QObject::tr("本服运营与投诉渠道"));
    QObject::connect(policy, &QAction::triggered, &client, &ChatClient::requestServicePolicy);

    QAction* rules = menu->addAction(QObject::tr("社区规则与隐私"));
    QObject::connect(rules, &QAction::triggered, &window, [&window] { showRules(window); });

    QAction* cases = menu->addAction(QObject::tr("处置与申诉…"));
    cases->setObjectName(QStringLiteral("moderationCases"));
    QObject::connect(cases, &QAction::triggered, &window, [&window, &client] { openCaseWindow(window, client); });

    QAction* report = menu->addAction(QObject::tr("举报用户或群…"));
    report->setObjectName(QStringLiteral("reportAction"));
    // An empty kind and target leave the target list free to choose from, and an empty message id
    // means no message is ticked beforehand.
    QObject::connect(report, &QAction::triggered, &window,
                     [&window, &client] { openReport(window, client, QString(), QString(), QString(), QString()); });

    // These states last until the first changed signal: the policy entry goes by the current uid,
    // the other two start disabled. After that, all three are enabled exactly while a uid is set.
    policy->setEnabled(!client.uid().isEmpty());
    cases->setEnabled(false);
    report->setEnabled(false);
    for (QAction* action : {policy, cases, report})
        QObject::connect(&client, &ChatClient::changed, action,
                         [action, &client] { action->setEnabled(!client.uid().isEmpty()); });

    // The dialog has already closed when the receipt arrives, so the status bar carries it, for 20
    // seconds (20000 ms) unless another message replaces it.
    QObject::connect(&client, &ChatClient::reportSubmitted, &window, [&window](const QString& receipt) {
        window.statusBar()->showMessage(QObject::tr("举报已提交，编号 %1").arg(receipt), 20000);
    });

    // A decision about the own account is said once a session, where the user is, not only in
    // a window they would have to think of opening.
    const QPointer<QMainWindow> alive(&window);
    QObject::connect(&client, &ChatClient::authenticated, &window, [alive, &client] {
        const QString uid = client.uid();
        client.moderationCall(QStringLiteral("mod_status"), {}, [alive, &client, uid](const QJsonObject& reply) {
            // The reply comes later, when the window may be gone or another account signed in. The
            // guarded pointer catches the first, the uid saved when asking catches the second.
            if (!alive || uid.isEmpty() || client.uid() != uid || !reply.value(QStringLiteral("ok")).toBool())
                return;
            for (const QJsonValue& v : reply.value(QStringLiteral("decisions")).toArray()) {
                const QJsonObject decision = v.toObject();
                const bool lifted = decision.value(QStringLiteral("outcome")).toString() == QLatin1String("lift");
                const bool dismissed = decision.value(QStringLiteral("action")).toString() == QLatin1String("dismiss");
                // Lifted and dismissed decisions restrict nothing now, and an end equal to the
                // present second counts as over: at 1000, an end of 1000 is skipped and 1001 is
                // announced.
                if (lifted || dismissed || JsonNumber::whole(decision.value(QStringLiteral("ends")), 0) <= Clock::nowSeconds())
                    continue;
                const QDateTime ends = QDateTime::fromSecsSinceEpoch(JsonNumber::whole(decision.value(QStringLiteral("ends")), 0));
                alive->statusBar()->showMessage(
                    QObject::tr("你的账号受到处置：%1，至 %2。可在「帮助 › 处置与申诉」中查看或申诉。")
                        .arg(caption(decision.value(QStringLiteral("action")).toString()),
                             ends.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
                // The status bar holds one message at a time, so a second decision would overwrite
                // the first; the earliest match in the reply's order is the one shown.
                return;
            }
        });
    });
}
