/*
 * Starts the process: it sets up names, settings file, language and icon, then takes one path. A
 * recognised command switch does its job and returns an exit code without building the main
 * window. Otherwise launchSelected() may end this run with 0, and if it does not, interactive()
 * shows the window and runs the event loop.
 */
#include "app/language.h"
#include "app/mainwindow.h"
#include "app/messagealerts.h"
#include "app/runtimecheck.h"
#include "core/endpoint.h"
#include "core/privatefolder.h"
#include "kit/livelanguage.h"
#include "updates/updates.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {
// Flushed at once, so a program reading the output through a pipe gets the line without waiting
// for exit.
void writeLine(FILE* stream, const QByteArray& bytes)
{
    const QByteArray line = bytes + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fflush(stream);
}

int interactive(QApplication& app)
{
    auto window = std::make_unique<MainWindow>();
    auto alerts = std::make_unique<MessageAlerts>(&app);
    connectMessageAlerts(app, *window, *alerts);
    Updates::installMenu(*window);
    // The MainWindow constructor leaves an object of this name, so one is created only if the
    // lookup fails. The capture comes after installMenu() has run.
    auto* chrome = window->findChild<LiveLanguage::WindowText*>(QStringLiteral("languageChrome"), Qt::FindDirectChildrenOnly);
    if (!chrome)
        chrome = new LiveLanguage::WindowText(*window);
    chrome->capture(*window);
    window->show();
    // Needs a running event loop, so a start that fails before 600 ms have passed does not reach
    // ready().
    QTimer::singleShot(600, &app, [] { Updates::ready(); });
    const int code = QApplication::exec();
    // The bridge goes first, so nothing the window emits while it closes reaches it.
    alerts.reset();
    // Widgets must be destroyed while the QApplication still exists.
    window.reset();
    return code;
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Set before the first QSettings, whose file location is derived from both names.
    QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
    QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    // The settings name the servers and certificates this user trusts: nobody else's to read.
    const QString settings = QSettings().fileName();
    if (!PrivateFolder::make(QFileInfo(settings).path()) || !PrivateFolder::makeFile(settings))
        qWarning("Could not make the settings file owner-only");
    // Declared after `app` and alive until main() returns, since Qt keeps only a pointer to an
    // installed translator.
    QTranslator translator;
    if (!Language::install(app, translator))
        qWarning("Could not load the Zendra English translation");
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lumeno.png")));

    const QStringList arguments = QCoreApplication::arguments();
    // Switches by priority, wherever they stand; only whole arguments count.
    if (arguments.contains(QStringLiteral("--zendra-release-id"))) {
        writeLine(stdout, QByteArray::number(Release::kBuildNumber));
        return 0;
    }
    if (arguments.contains(QStringLiteral("--update-status"))) {
        writeLine(stdout, Updates::statusJson());
        return 0;
    }
    // The path is the argument right after the switch; if the switch stands last, the exit code is
    // 2. A staging error goes to stderr with code 1.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--install-update")); at >= 0) {
        if (at + 1 >= arguments.size())
            return 2;
        const QString error = Updates::stageLocal(arguments.at(at + 1));
        if (error.isEmpty())
            return 0;
        writeLine(stderr, error.toUtf8());
        return 1;
    }
    if (arguments.contains(QStringLiteral("--check-runtime")))
        return runRuntimeCheck();
    // With this switch launchSelected() is not even called, and the run stays in this process.
    if (!arguments.contains(QStringLiteral("--zendra-original")) && Updates::launchSelected())
        return 0;
    return interactive(app);
}
