#include "groupui/reportmenu.h"

#include "app/language.h"
#include "core/chatclient.h"
#include "groupui/casewindow.h"
#include "groupui/reportdialog.h"
#include "kit/surfaces.h"
#include "platform/desktopopener.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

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
    QObject::connect(report, &QAction::triggered, &window,
                     [&window, &client] { openReport(window, client, QString(), QString(), QString(), QString()); });

    policy->setEnabled(!client.uid().isEmpty());
    cases->setEnabled(false);
    report->setEnabled(false);
    for (QAction* action : {policy, cases, report})
        QObject::connect(&client, &ChatClient::changed, action,
                         [action, &client] { action->setEnabled(!client.uid().isEmpty()); });

    QObject::connect(&client, &ChatClient::reportSubmitted, &window, [&window](const QString& receipt) {
        window.statusBar()->showMessage(QObject::tr("举报已提交，编号 %1").arg(receipt), 20000);
    });
}
