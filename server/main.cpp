/*
 * Reads the command line, checks it, then starts the chat server and, if asked, an HTTPS update
 * server, and runs the event loop until a signal ends it. Bad option values are found before the
 * chat server starts. Limits that live in the server's state are set after start() and before the
 * loop runs. Signals reach the loop through a socket pair, because a signal handler itself may do
 * very little. Making certificates is a separate short path that exits without starting a server.
 */
#include "server/blobs.h"
#include "server/relay.h"
#include "server/signuplimits.h"
#include "server/friendlog.h"
#include "server/logging.h"
#include "server/moderation.h"
#include "server/server.h"
#include "server/servicepolicy.h"
#include "server/updateserver.h"
#include "server/certificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <tuple>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The handler writes to end 0 and the event loop reads from end 1. It is global because a signal
// handler gets no context argument.
int signalPipe[2] = {-1, -1};

// May interrupt the program at any point, so it calls only write(), which is allowed in a signal
// handler; Qt calls, allocation and locks are not. The result is ignored, as nothing could be done
// about a failure here.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[0], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the server removes its "listening" file and saves.
void quitOnSignals(QCoreApplication& app)
{
    // Without the socket pair no handlers are installed, and both signals keep their default
    // action of ending the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        // The byte has to be taken out, or the notifier would fire again for as long as it is
        // there.
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &c, 1);
        app.quit();
    });
    struct sigaction action = {};
    // Installed last, when the socket pair and its notifier are ready for the first byte.
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are restarted where the system allows it, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The folder is made owner-only when it is new: it holds the CA's key.
bool ensureCertificates(DevCertificates& certificates, const QString& folder, QString* error)
{
    // Only a folder made here gets its permissions set; one that exists keeps what its owner
    // chose. mkpath() also makes missing parents, but the permissions go on the last folder alone.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return certificates.ensure(folder, error);
}
}

// Exit codes: 2 for an option value that is refused, including a policy file with a problem, 1
// when certificates or a server fail to start, otherwise 0 or what the event loop returns.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zendra-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Zendra reference chat server."));
    parser.addHelpOption();
    // The default is the loopback address, so other machines can connect only when the operator
    // names another one.
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("N"), QStringLiteral("8443"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Folder for the CA, certificates and saved state."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption policy(QStringLiteral("policy"),
                                    QStringLiteral("JSON file of the operator's service policy fields."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption friendActivity(QStringLiteral("friend-activity"),
                                            QStringLiteral("Keep the friend activity log: on (default) or off."),
                                            QStringLiteral("on|off"), QStringLiteral("on"));
    // Defaults are given as text because they pass through the same parsing and range check as
    // typed values. The number in the help text is written separately and has to be changed along
    // with it.
    const QCommandLineOption blobDays(QStringLiteral("blob-retention-days"),
                                      QStringLiteral("Days a finished file upload is kept (default 3)."),
                                      QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption blobIdle(QStringLiteral("blob-idle-hours"),
                                      QStringLiteral("Hours an unfinished file upload waits for its next chunk (default 24)."),
                                      QStringLiteral("N"), QStringLiteral("24"));
    const QCommandLineOption blobQuota(QStringLiteral("blob-quota-mb"),
                                       QStringLiteral("MiB of stored files one account may hold (default 256)."),
                                       QStringLiteral("N"), QStringLiteral("256"));
    const QCommandLineOption relayIdle(QStringLiteral("relay-idle-minutes"),
                                       QStringLiteral("Minutes a media relay waits for either end before it is no longer offered (default 10)."),
                                       QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption relayBuffer(QStringLiteral("relay-buffer-mb"),
                                         QStringLiteral("MiB of media relay chunks buffered at once, all transfers together (default 64)."),
                                         QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption relaySessions(QStringLiteral("relay-sessions"),
                                           QStringLiteral("Media relays one account may have open at once (default 16)."),
                                           QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption relayShare(QStringLiteral("relay-share-mb"),
                                        QStringLiteral("MiB of media relay chunks one account may have buffered (default 8)."),
                                        QStringLiteral("N"), QStringLiteral("8"));
    const QCommandLineOption hashesPerAddress(QStringLiteral("hashes-per-address"),
                                              QStringLiteral("Password checks one address may have waiting at once (default 4)."),
                                              QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption uploadsPerAddress(QStringLiteral("uploads-per-address"),
                                               QStringLiteral("Large uploads one address may have under way at once (default 8)."),
                                               QStringLiteral("N"), QStringLiteral("8"));
    const QCommandLineOption registrationsPerHour(QStringLiteral("registrations-per-hour"),
                                                  QStringLiteral("Accounts one address may register within an hour (default 20)."),
                                                  QStringLiteral("N"), QStringLiteral("20"));
    // The default is worked out from this machine's cores: 2 cores give 1 thread, 6 give 3, and 8
    // or more give 4.
    const QCommandLineOption ioThreads(QStringLiteral("io-threads"),
                                       QStringLiteral("Threads for TLS and reading requests (default: half the cores, at most 4)."),
                                       QStringLiteral("N"), QString::number(IoListener::defaultThreads()));
    // Repeatable because values() is read for it below, which returns each occurrence; value()
    // would give only the last.
    const QCommandLineOption operatorRole(QStringLiteral("operator"),
                                          QStringLiteral("Account (uid or user name) that decides abuse reports; repeatable."),
                                          QStringLiteral("ACCOUNT"));
    const QCommandLineOption reviewerRole(QStringLiteral("reviewer"),
                                          QStringLiteral("Account (uid or user name) that reviews appeals; repeatable."),
                                          QStringLiteral("ACCOUNT"));
    const QCommandLineOption updates(QStringLiteral("updates"),
                                     QStringLiteral("Release folder to serve over HTTPS to the update check."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption updatesPort(QStringLiteral("updates-port"),
                                         QStringLiteral("Port of the update endpoint (default 8444)."),
                                         QStringLiteral("N"), QStringLiteral("8444"));
    const QCommandLineOption updatesCertificates(
        QStringLiteral("updates-certificates"),
        QStringLiteral("Folder of the update endpoint's CA and certificate (default: the chat server's)."),
        QStringLiteral("DIR"));
    const QCommandLineOption makeCertificates(
        QStringLiteral("make-certificates"),
        QStringLiteral("Make a development CA and certificate in DIR unless usable ones are there, then exit."),
        QStringLiteral("DIR"));
    // An option has to be listed here to be recognised; one that is only declared above would be
    // rejected as unknown.
    parser.addOptions({listen, port, data, policy, friendActivity, blobDays, blobIdle, blobQuota, relayIdle, relayBuffer,
                       relaySessions, relayShare, hashesPerAddress, uploadsPerAddress, registrationsPerHour, ioThreads, operatorRole, reviewerRole, updates,
                       updatesPort, updatesCertificates, makeCertificates});
    // Ends the process itself for --help and for unknown options, so the code below sees only a
    // command line that parsed.
    parser.process(app);

    QString error;
    // Handled before the other values are checked, so a wrong port or address does not matter to
    // this mode.
    if (parser.isSet(makeCertificates)) {
        DevCertificates certificates;
        if (!ensureCertificates(certificates, parser.value(makeCertificates), &error)) {
            qCCritical(lcServer).noquote() << error;
            return 1;
        }
        return 0;
    }

    QHostAddress address;
    // setAddress() takes numeric addresses and looks up no names, so this one name is handled by
    // hand. It means the IPv4 loopback address.
    if (parser.value(listen) == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(parser.value(listen))) {
        qCCritical(lcServer).noquote() << "not an IP address:" << parser.value(listen);
        return 2;
    }
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    // The range has to be checked before the cast to quint16 further down: 65536 would wrap to 0,
    // which asks for any free port.
    if (!portOk || portNumber > 65535) {
        qCCritical(lcServer).noquote() << "not a port:" << parser.value(port);
        return 2;
    }
    // Checked even when no update folder is given, so a bad value is reported either way.
    const uint updatesPortNumber = parser.value(updatesPort).toUInt(&portOk);
    if (!portOk || updatesPortNumber > 65535) {
        qCCritical(lcServer).noquote() << "not a port:" << parser.value(updatesPort);
        return 2;
    }

    const QString activity = parser.value(friendActivity);
    // The match is exact and case-sensitive; "ON" or "true" is refused rather than taken for one
    // of the two.
    if (activity != QLatin1String("on") && activity != QLatin1String("off")) {
        qCCritical(lcServer).noquote() << "friend activity is on or off, not" << activity;
        return 2;
    }
    FriendLog::setEnabled(activity == QLatin1String("on"));

    Blobs::Limits blobLimits;
    Relay::Limits relayLimits;
    // The loop below writes through qint64 pointers, so values that end up as int are held in
    // qint64 here and narrowed once they are checked.
    qint64 relayOpen = relayLimits.openPerSender;
    qint64 hashes = ZendraServer::kHashesPerAddress;
    qint64 uploads = ZendraServer::kUploadsPerAddress;
    qint64 registrations = SignupLimits::kPerHour;
    qint64 threads = IoListener::defaultThreads();
    // Each row joins an option, the place its value goes and the factor to the stored unit. Since
    // value() returns the default of an option that is not given, every target is overwritten,
    // also the initial values of the limit structs. Three blob days become 3 * 86400000 =
    // 259200000 ms, and a quota of 256 MiB becomes 268435456 bytes.
    for (const auto& [option, target, unit] :
         {std::tuple{&blobDays, &blobLimits.retentionMs, 24LL * 3600 * 1000},
          std::tuple{&blobIdle, &blobLimits.idleMs, 3600LL * 1000}, std::tuple{&blobQuota, &blobLimits.quotaBytes, 1024LL * 1024},
          std::tuple{&relayIdle, &relayLimits.idleMs, 60LL * 1000}, std::tuple{&relayBuffer, &relayLimits.bufferBytes, 1024LL * 1024},
          std::tuple{&relaySessions, &relayOpen, 1LL}, std::tuple{&relayShare, &relayLimits.senderBufferBytes, 1024LL * 1024},
          std::tuple{&hashesPerAddress, &hashes, 1LL}, std::tuple{&uploadsPerAddress, &uploads, 1LL},
          std::tuple{&registrationsPerHour, &registrations, 1LL},
          std::tuple{&ioThreads, &threads, 1LL}}) {
        bool ok = false;
        const qint64 value = parser.value(*option).toLongLong(&ok);
        // Zero is refused, so none of these limits can be switched off with it. The upper bound
        // also keeps the product in range: 100000 days are 8.64e12 ms, far below the qint64
        // maximum, and the values with factor 1 fit an int.
        if (!ok || value < 1 || value > 100000) {
            qCCritical(lcServer).noquote() << "not a whole number from 1 to 100000:" << parser.value(*option);
            return 2;
        }
        *target = value * unit;
    }

    // Read before listening, so a wrong file never leaves a server running with the defaults.
    QJsonObject policyFields;
    if (parser.isSet(policy)) {
        const QString problem = ServicePolicy::read(parser.value(policy), &policyFields);
        // An empty text means the file was read; anything else is the message for the operator.
        if (!problem.isEmpty()) {
            qCCritical(lcServer).noquote() << problem;
            return 2;
        }
    }

    // Set up before the server starts, so a signal during start does not kill the process halfway.
    // Its byte waits in the socket until the event loop runs.
    quitOnSignals(app);
    // Threads have a tighter bound than the shared 100000 of the loop above.
    if (threads > 64) {
        qCCritical(lcServer).noquote() << "not a whole number from 1 to 64:" << parser.value(ioThreads);
        return 2;
    }
    ZendraServer server;
    // Has to come before start(), because the listener takes a new thread count only when it next
    // listens.
    server.setIoThreads(int(threads));
    // From here on the server exists with its state, which the settings below write to. They are
    // all made before app.exec() starts handling events.
    if (!server.start(address, quint16(portNumber), parser.value(data), &error)) {
        qCCritical(lcServer).noquote() << error;
        return 1;
    }
    // The file is the operator's statement for this run; without one, the defaults stand.
    ServicePolicy::set(server.state(), policyFields);
    // limits() gives access to the values kept for this state, so the assignment replaces all of
    // them at once.
    Blobs::limits(server.state()) = blobLimits;
    relayLimits.openPerSender = int(relayOpen);
    // Has no option of its own and follows the overall buffer: the default 64 MiB gives 16 MiB. It
    // is taken after the loop, so it uses the operator's figure and not the built-in one.
    relayLimits.addressBufferBytes = relayLimits.bufferBytes / 4;
    Relay::limits(server.state()) = relayLimits;
    server.setHashesPerAddress(int(hashes));
    SignupLimits::of(server.state()).setPerHour(int(registrations));
    // Only the last figure comes from the command line; the other three are passed as the server's
    // own constants because the call sets all four together.
    server.setUploadCaps(ZendraServer::kUploadsPerSession, ZendraServer::kUploadBytes, ZendraServer::kUploadsPerAccount,
                         int(uploads));
    // The order is operators first, then reviewers. Names are passed on as typed, without a check
    // here that such accounts exist.
    Moderation::roles(server.state()) = {parser.values(operatorRole), parser.values(reviewerRole)};

    // Declared outside the condition so that it lives until the event loop has ended; inside, it
    // would be destroyed before serving anything.
    UpdateServer updateServer;
    if (parser.isSet(updates)) {
        DevCertificates certificates;
        // The fallback is the folder that holds the chat server's CA certificate, a path asked of
        // the server after start(). Both endpoints then use the same CA, and a client that trusts
        // it for one can trust it for the other.
        const QString folder = parser.isSet(updatesCertificates) ? parser.value(updatesCertificates)
                                                                 : QFileInfo(server.caCertificatePath()).path();
        if (!ensureCertificates(certificates, folder, &error)) {
            qCCritical(lcServer).noquote() << error;
            return 1;
        }
        // Listens on the same address as the chat server, with only the port different. A failure
        // ends the whole process, although the chat server has already started.
        if (!updateServer.start(address, quint16(updatesPortNumber), parser.value(updates), certificates.configuration(),
                                &error)) {
            qCCritical(lcServer).noquote() << error;
            return 1;
        }
    }
    // Returns after quit(). The locals are then destroyed in reverse order, the update server
    // before the chat server and the application object last, so both servers can still use it
    // while they close.
    return app.exec();
}
