/*
 * Puts the update menu on a main window and brings a release from the server or a chosen file to
 * the staged state. Both routes end in prepare, which runs stage on a pool thread and posts the
 * outcome back to the controller. The busy flag is touched only on the controller's thread, so it
 * needs no lock; each finished step clears it and the next sets it again. restore changes the
 * stored state directly, under the same lock file that stage takes.
 */
#include "updates/manifest.h"
#include "updates/updatemenu_p.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QLockFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace Updates {
namespace {

constexpr qint64 kManifestLimit = 65536;
constexpr qint64 kPiece = 262144;
constexpr int kShownMs = 15000;
const char* const kModeKey = "updates/mode";
const char* const kControllerName = "updateController";

//   check ──► manifest reply ──► verified, eligible ──► (asked, or mode 2) download ──► prepare
//     │             └─ failure text (shown when asked for)                   └─ failure text
//     └─ busy: nothing starts while a request, a download or a staging job runs
class Controller : public QObject {
    // Supplies tr() without Q_OBJECT. The class therefore has no meta-object of its own, and
    // controllerOf has to use dynamic_cast.
    Q_DECLARE_TR_FUNCTIONS(Updates::Controller)

public:
    Controller(QMainWindow& window, const MenuSetup& setup);
    ~Controller() override;

    int mode() const;
    void check(bool interactive);
    void status(const QString& text, bool show);
    QNetworkRequest request(const QUrl& url) const;
    void download(const QUrl& url, const QByteArray& envelope, qint64 bytes);
    void prepare(const QByteArray& envelope, const QString& packagePath, std::shared_ptr<QTemporaryFile> download);

    bool busyNow() const { return busy; }
    const QString& lastStatusText() const { return lastStatus; }

private:
    void buildMenu();
    void installFromDisk();
    void restore();
    void showStatus();
    // Moves what the reply holds into the file; false, with the reply aborted, once a piece is
    // empty, would pass the announced size or is not taken whole.
    static bool drain(QNetworkReply& reply, QTemporaryFile& file, qint64 bytes);

    QMainWindow* window;
    QNetworkAccessManager network;
    QString lastStatus;
    // True from the start of a request until its reply finishes, and from prepare until the
    // staging result has arrived. Dialogs run with it false, so it must be tested again after one
    // closes.
    bool busy = false;
    QThreadPool pool;

    // A copy, because the timers and requests use it long after the constructor's argument is
    // gone.
    const MenuSetup setup;
    QTimer interval;
};

Controller::Controller(QMainWindow& window, const MenuSetup& setup)
    : QObject(&window)
    , window(&window)
    , setup(setup)
{
    // controllerOf finds the controller by this name among the window's direct children.
    setObjectName(QLatin1String(kControllerName));
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    buildMenu();
    // The mode is read at each tick, so a change in the menu takes effect without restarting a
    // timer.
    const auto tick = [this] {
        if (mode() != 0)
            check(false);
    };
    connect(&interval, &QTimer::timeout, this, tick);
    interval.start(setup.checkIntervalMs);
    QTimer::singleShot(setup.firstCheckMs, this, tick);
}

Controller::~Controller()
{
    // A staging job may still be running: it ends before anything it reports to goes away.
    pool.waitForDone();
    // Replies belong to the network member, which is destroyed after this body. Disconnecting them
    // keeps a late signal from running a handler on a half-destroyed controller.
    for (QNetworkReply* reply : network.findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

void Controller::buildMenu()
{
    QMenu* menu = window->menuBar()->addMenu(tr("软件更新"));
    QAction* checkNow = menu->addAction(tr("立即检查更新"));
    checkNow->setObjectName(QStringLiteral("checkDesktopUpdate"));
    connect(checkNow, &QAction::triggered, this, [this] { check(true); });
    connect(menu->addAction(tr("安装已签名的本地更新包…")), &QAction::triggered, this, [this] { installFromDisk(); });

    QMenu* modes = menu->addMenu(tr("自动更新设置"));
    auto* group = new QActionGroup(modes);
    group->setExclusive(true);
    const int current = mode();
    const QString names[] = {tr("手动检查"), tr("自动检查并提醒"), tr("自动下载，下次启动安装")};
    for (int value = 0; value < 3; ++value) {
        // The position in the list is the stored mode: 0 checks by hand only, 1 reminds, 2
        // downloads unasked. Reordering the names would change the meaning of saved settings.
        QAction* item = modes->addAction(names[value]);
        item->setCheckable(true);
        item->setChecked(value == current);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [value] { QSettings().setValue(QLatin1String(kModeKey), value); });
    }

    connect(menu->addAction(tr("下次启动恢复上一个版本…")), &QAction::triggered, this, [this] { restore(); });
    connect(menu->addAction(tr("查看更新状态")), &QAction::triggered, this, [this] { showStatus(); });
}

int Controller::mode() const
{
    bool ok = false;
    // A missing setting means 1. A number outside the list, such as 7, is returned as it is: no
    // item is checked and it acts like 1, since only 0 and 2 are treated specially.
    const int value = QSettings().value(QLatin1String(kModeKey), 1).toInt(&ok);
    // Not a number is no mode: no item is checked, and automatic checks only tell.
    return ok ? value : -1;
}

void Controller::status(const QString& text, bool show)
{
    // The text is kept even when it is not shown, so showStatus can still report the outcome of a
    // silent background check.
    lastStatus = text;
    if (show)
        window->statusBar()->showMessage(text, kShownMs);
}

QNetworkRequest Controller::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(setup.transferTimeoutMs);
    // A redirect is not followed; it finishes as a reply whose status is not 200, which both
    // finished handlers refuse.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    if (!setup.pinnedCertificates.isEmpty()) {
        // Replaces the certificate authorities for this request, so a server must chain to a
        // pinned certificate. Without pins the default ones stay in use.
        QSslConfiguration tls = request.sslConfiguration();
        // A pin that does not parse trusts nothing rather than everything.
        tls.setCaCertificates(QSslCertificate::fromData(setup.pinnedCertificates, QSsl::Pem));
        request.setSslConfiguration(tls);
    }
    return request;
}

// interactive means the user asked: outcomes are then shown, and a found release leads to a
// question. A background check stays silent about failures but still announces a new release.
void Controller::check(bool interactive)
{
    if (busy) {
        if (interactive)
            status(tr("正在检查或下载更新"), true);
        return;
    }
    const QUrl origin(setup.origin, QUrl::StrictMode);
    // The leading slash replaces whatever path the origin has: with /a/ in the origin, an x86_64
    // build still asks for /updates/linux-x86_64/manifest.json.
    const QUrl address = origin.resolved(QUrl(QStringLiteral("/updates/%1-%2/manifest.json").arg(platform(), architecture())));
    if (!origin.isValid() || origin.scheme() != u"https" || origin.host().isEmpty() || !origin.userInfo().isEmpty()
        || !address.isValid()) {
        status(tr("未配置有效的 HTTPS 发行地址"), interactive);
        return;
    }
    busy = true;
    QNetworkReply* reply = network.get(request(address));
    // The body is left in the reply until it finishes. One byte above the limit lets readyRead
    // notice an oversized answer; a buffer of just the limit could fill up and stall instead.
    reply->setReadBufferSize(kManifestLimit + 1);
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        // Aborting makes the reply finish with an error, so the handler below clears busy and
        // reports it like any other failed request.
        if (reply->bytesAvailable() > kManifestLimit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, interactive, address] {
        // The reply is still emitting this signal, so it may only be deleted once control is back
        // in the event loop.
        reply->deleteLater();
        busy = false;
        if (reply->error() != QNetworkReply::NoError
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            status(tr("无法从发行服务取得更新清单：%1").arg(reply->errorString()), interactive);
            return;
        }
        const QByteArray envelope = reply->readAll();
        QJsonObject manifest;
        if (const QString error = verify(envelope, manifest); !error.isEmpty()) {
            status(error, interactive);
            return;
        }
        // A release whose trial failed is offered again only when the user asks.
        if (!interactive && manifest.value(u"sha256") == state().value(u"failedDigest"))
            return;
        // An early answer that spares a useless download. stage asks again under the lock, because
        // the state may change before the package arrives.
        if (!eligible(manifest)) {
            status(heldBack(manifest) ? heldBackMessage() : tr("已是最新版本或已准备安装"), interactive);
            return;
        }
        // The file name has no slash, so it resolves to a package beside the manifest on the same
        // server.
        const QUrl package = address.resolved(QUrl(manifest.value(u"file").toString()));
        const qint64 bytes = manifest.value(u"bytes").toInteger();
        const QString version = QString::number(Updates::version(manifest));
        // Mode 2 also covers a check the user started: the download begins without a question.
        if (mode() == 2) {
            download(package, envelope, bytes);
        } else if (interactive) {
            QMessageBox question(QMessageBox::Question, tr("下载更新"),
                                 tr("下载经过发行签名验证的构建号 %1？下次启动时安装。").arg(version),
                                 QMessageBox::Yes | QMessageBox::No, window);
            question.setTextFormat(Qt::PlainText);
            // exec runs its own event loop, in which the window and this controller may be
            // destroyed. The pointer must be tested before any member is used again.
            QPointer<Controller> alive(this);
            const int answer = question.exec();
            if (!alive || answer != QMessageBox::Yes)
                return;
            // Something else may have started while the question was open.
            if (busy)
                status(tr("正在检查或下载更新"), true);
            else
                download(package, envelope, bytes);
        } else {
            // Shown although nobody asked, since this message is the whole purpose of a background
            // check in reminder mode.
            status(tr("发现构建号 %1，可从软件更新菜单安装").arg(version), true);
        }
    });
}

// Runs on each readyRead and once more at the end, with the file position as the running total.
// With 300000 bytes announced, a first piece of 262144 leaves room for 37856; one byte more aborts
// the reply.
bool Controller::drain(QNetworkReply& reply, QTemporaryFile& file, qint64 bytes)
{
    while (reply.bytesAvailable() > 0) {
        const QByteArray piece = reply.read(kPiece);
        if (piece.isEmpty() || file.pos() + piece.size() > bytes || file.write(piece) != piece.size()) {
            reply.abort();
            return false;
        }
    }
    return true;
}

void Controller::download(const QUrl& url, const QByteArray& envelope, qint64 bytes)
{
    const QString store = root();
    if (store.isEmpty() || !QDir().mkpath(store)) {
        status(tr("无法创建下载目录"), true);
        return;
    }
    // The file lives as long as someone holds the pointer: first the reply's handlers, then the
    // staging job. The last one to let go removes it from disk.
    auto file = std::make_shared<QTemporaryFile>(store + QStringLiteral("/.download-XXXXXX"));
    if (!file->open()) {
        status(tr("无法保存更新包"), true);
        return;
    }
    busy = true;
    QNetworkReply* reply = network.get(request(url));
    // Limits what waits in memory; the package goes to disk piece by piece.
    reply->setReadBufferSize(kPiece);
    // The result can be ignored here: drain has aborted the reply on failure, and the finished
    // handler sees that error.
    connect(reply, &QNetworkReply::readyRead, this, [reply, file, bytes] { drain(*reply, *file, bytes); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, envelope, bytes] {
        reply->deleteLater();
        busy = false;
        // The order matters. Status comes before the last drain, which collects bytes that arrived
        // after the final readyRead; only then can the position show a body that is too short. The
        // flush exposes a late write error.
        const bool whole = reply->error() == QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && drain(*reply, *file, bytes)
            && file->pos() == bytes && file->flush();
        if (!whole) {
            status(tr("下载中断或写入失败，可重新检查更新"), true);
            return;
        }
        // stage opens the package by name, so buffered data must be out first. Closing does not
        // remove a QTemporaryFile; passing it on to prepare keeps it on disk.
        file->close();
        prepare(envelope, file->fileName(), file);
    });
}

void Controller::prepare(const QByteArray& envelope, const QString& packagePath, std::shared_ptr<QTemporaryFile> download)
{
    busy = true;
    // Capturing the bare this pointer works because the destructor waits for the pool. Hashing and
    // unpacking here keep the window responsive.
    pool.start([this, envelope, packagePath, download] {
        const QString error = stage(envelope, packagePath);
        // Posted to the controller: dropped with it when the window closed meanwhile.
        QMetaObject::invokeMethod(
            this,
            // The download file goes once this has run.
            [this, error, download] {
                busy = false;
                status(error.isEmpty() ? tr("更新已就绪，退出后从原安装位置重新打开即可安装") : error, true);
            },
            Qt::QueuedConnection);
    });
}

void Controller::installFromDisk()
{
    if (busy) {
        status(tr("另一项更新正在进行"), true);
        return;
    }
    QPointer<Controller> alive(this);
    const QString path = QFileDialog::getOpenFileName(window, tr("选择发行清单（与 .zdu 更新包同目录）"), QString(),
                                                      tr("发行清单 (*.json)"));
    if (!alive || path.isEmpty())
        return;
    // A timed check may have started while the file dialog was open, so the first test no longer
    // counts.
    if (busy) {
        status(tr("另一项更新正在进行"), true);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        status(tr("无法读取发行清单"), true);
        return;
    }
    // One byte above the limit, so that verify refuses a larger file rather than receiving a
    // shortened one.
    const QByteArray envelope = file.read(kManifestLimit + 1);
    QJsonObject manifest;
    // Verified here to obtain a trustworthy file name for the package; stage verifies the same
    // bytes again.
    if (const QString error = verify(envelope, manifest); !error.isEmpty()) {
        status(error, true);
        return;
    }
    // No temporary file is handed over, so the user's own package stays where it is.
    prepare(envelope, QFileInfo(path).absoluteDir().filePath(manifest.value(u"file").toString()), nullptr);
}

void Controller::restore()
{
    if (busy) {
        status(tr("另一项更新正在进行"), true);
        return;
    }
    QMessageBox question(QMessageBox::Question, tr("恢复版本"),
                         tr("取消待安装更新，并在下次启动时恢复上一个可运行版本？"),
                         QMessageBox::Yes | QMessageBox::No, window);
    QPointer<Controller> alive(this);
    const int answer = question.exec();
    if (!alive || answer != QMessageBox::Yes)
        return;
    const QString store = root();
    QLockFile lock(store + QStringLiteral("/install.lock"));
    // The order is needed: the folder must exist before a lock file can be created in it. A wait
    // of 0 fails at once when stage or another process holds the lock, instead of freezing the
    // window.
    if (store.isEmpty() || !QDir().mkpath(store) || !lock.tryLock(0)) {
        status(tr("暂时无法修改更新状态"), true);
        return;
    }
    QJsonObject current;
    // A state that cannot be read is left as it is: it may hold the anti-rollback floor.
    bool saved = readState(current);
    if (saved) {
        // With a release pending, only that entry goes; active, previous and held stay as they
        // are.
        if (current.contains(u"pending")) {
            current.remove(QStringLiteral("pending"));
        } else {
            // take also removes the previous entry, so going back twice does not swap the two
            // releases: the second time, active is dropped.
            if (current.contains(u"previous"))
                current.insert(QStringLiteral("active"), current.take(QStringLiteral("previous")));
            else
                current.remove(QStringLiteral("active"));
            // Makes eligible refuse the release just left. With active 12, previous 10 and highest
            // 12, active becomes 10; build 12 is then held back while 13 is still offered.
            current.insert(QStringLiteral("held"), true);
        }
        saved = saveState(current);
    }
    status(saved ? tr("已保存。请退出并从原安装位置重新打开") : tr("无法保存版本设置"), true);
}

void Controller::showStatus()
{
    const QJsonObject current = state();
    QString text = tr("正在运行的构建号 %1").arg(Release::kBuildNumber);
    if (const QJsonValue pending = current.value(u"pending"); pending.isObject())
        text += tr("\n待安装构建号 %1").arg(Updates::version(pending.toObject()));
    if (const QString failure = current.value(u"lastFailure").toString(); !failure.isEmpty())
        text += u'\n' + failure;
    if (!lastStatus.isEmpty())
        text += u'\n' + lastStatus;
    QMessageBox box(QMessageBox::Information, tr("更新状态"), text, QMessageBox::Ok, window);
    // The text includes stored and server-supplied messages, which must appear literally and not
    // be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

const Controller* controllerOf(const QMainWindow& window)
{
    // Null when no menu was installed, or when the child of that name is of another type; both
    // probes handle that.
    return dynamic_cast<const Controller*>(window.findChild<QObject*>(QLatin1String(kControllerName), Qt::FindDirectChildrenOnly));
}

} // namespace

void installMenu(QMainWindow& window)
{
    installMenu(window, MenuSetup());
}

void installMenu(QMainWindow& window, const MenuSetup& setup)
{
    // Not leaked: the window is the parent and deletes the controller with itself.
    new Controller(window, setup);
}

bool MenuProbe::busy(const QMainWindow& window)
{
    const Controller* controller = controllerOf(window);
    return controller && controller->busyNow();
}

QString MenuProbe::lastStatus(const QMainWindow& window)
{
    const Controller* controller = controllerOf(window);
    return controller ? controller->lastStatusText() : QString();
}

} // namespace Updates
