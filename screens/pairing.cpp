#include "screens/pairing.h"

#include "core/clock.h"
#include "kit/surfaces.h"
#include "platform/permissions.h"
#include "screens/nearby.h"
#include "screens/qrcodes.h"

#include <QCamera>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

namespace Pairing {
namespace {
constexpr qint64 kFrameGapMs = 170;
constexpr int kLargestImage = 1280;

// Everything the code-reading dialog holds for its lifetime.
struct Reader {
    QDialog* dialog = nullptr;
    QLabel* hint = nullptr;
    QLabel* preview = nullptr;
    QLineEdit* input = nullptr;
    QPushButton* cameraButton = nullptr;
    QMediaCaptureSession session;
    QVideoSink* sink = nullptr;
    QCamera* camera = nullptr;
    qint64 lastExamined = -1;

    void found(const QString& text)
    {
        input->setText(text);
        dialog->accept();
    }

    void startCamera()
    {
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            hint->setText(QObject::tr("未检测到摄像头，可从图片识别。"));
            return;
        }
        delete camera;
        camera = new QCamera(device, dialog);
        session.setCamera(camera);
        session.setVideoSink(sink);
        QObject::connect(camera, &QCamera::errorOccurred, dialog,
                         [this] { hint->setText(QObject::tr("摄像头暂不可用，可从图片识别。")); });
        camera->setActive(true);
        cameraButton->setEnabled(false);
    }

    void frame(const QVideoFrame& video)
    {
        const qint64 now = Clock::nowMs();
        if (lastExamined >= 0 && now - lastExamined < kFrameGapMs)
            return;
        lastExamined = now;
        const QImage image = video.toImage();
        if (image.isNull())
            return;
        preview->setPixmap(QPixmap::fromImage(image.scaled(300, 220, Qt::KeepAspectRatio, Qt::FastTransformation)));
        const QString text = decodeImage(image);
        if (!text.isEmpty())
            found(text);
    }

    void chooseImage()
    {
        const QString path = QFileDialog::getOpenFileName(dialog, QObject::tr("选择二维码图片"));
        if (path.isEmpty())
            return;
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid())
            reader.setScaledSize(size.scaled(kLargestImage, kLargestImage, Qt::KeepAspectRatio));
        const QString text = decodeImage(reader.read());
        if (!text.isEmpty())
            found(text);
        else
            hint->setText(QObject::tr("未识别到二维码。"));
    }
};
}

QString readCode(QWidget* parent, const QString& title, bool* nearbyUsed)
{
    if (nearbyUsed)
        *nearbyUsed = false;
    auto* dialog = new QDialog(parent);
    QPointer<QDialog> alive(dialog);
    dialog->setWindowTitle(title);
    Reader reader;
    reader.dialog = dialog;
    reader.hint = new QLabel(QObject::tr("用摄像头扫一扫、选取二维码图片，或粘贴对方分享的链接。"), dialog);
    reader.hint->setTextFormat(Qt::PlainText);
    reader.hint->setWordWrap(true);
    reader.preview = new QLabel(dialog);
    reader.preview->setAlignment(Qt::AlignCenter);
    reader.input = new QLineEdit(dialog);
    reader.input->setObjectName(QStringLiteral("pairingInput"));
    reader.input->setPlaceholderText(QObject::tr("粘贴链接"));
    reader.input->setMaxLength(2048);
    reader.cameraButton = new QPushButton(QObject::tr("开启摄像头"), dialog);
    auto* imageButton = new QPushButton(QObject::tr("从图片识别"), dialog);
    imageButton->setObjectName(QStringLiteral("scanImage"));
    // Named by what this machine has, and not offered when it has neither.
    const QString nearbyName = Nearby::readerName();
    auto* nearbyButton = new QPushButton(nearbyName, dialog);
    nearbyButton->setHidden(nearbyName.isEmpty());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    reader.sink = new QVideoSink(dialog);

    auto* layout = new QVBoxLayout(dialog);
    for (QWidget* each : {static_cast<QWidget*>(reader.hint), static_cast<QWidget*>(reader.preview),
                          static_cast<QWidget*>(reader.input), static_cast<QWidget*>(reader.cameraButton),
                          static_cast<QWidget*>(imageButton), static_cast<QWidget*>(nearbyButton),
                          static_cast<QWidget*>(buttons)})
        layout->addWidget(each);

    QObject::connect(reader.input, &QLineEdit::textChanged, dialog,
                     [ok](const QString& text) { ok->setEnabled(!text.trimmed().isEmpty()); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(reader.cameraButton, &QPushButton::clicked, dialog, [&reader, dialog] {
        if (Permissions::status(Permissions::Device::Camera) == Permissions::Status::Granted) {
            reader.startCamera();
            return;
        }
        Permissions::request(Permissions::Device::Camera, dialog, [&reader](Permissions::Status answer) {
            if (answer == Permissions::Status::Granted)
                reader.startCamera();
            else
                reader.hint->setText(QObject::tr("摄像头权限未开启，可从图片识别。"));
        });
    });
    QObject::connect(reader.sink, &QVideoSink::videoFrameChanged, dialog,
                     [&reader](const QVideoFrame& frame) { reader.frame(frame); });
    QObject::connect(imageButton, &QPushButton::clicked, dialog, [&reader] { reader.chooseImage(); });
    QObject::connect(nearbyButton, &QPushButton::clicked, dialog, [&reader, dialog, nearbyUsed] {
        const QString link = Nearby::read(dialog);
        if (link.isEmpty())
            return;
        if (nearbyUsed)
            *nearbyUsed = true;
        reader.found(link);
    });
    Surfaces::DialogLayout::prepare(*dialog);

    const int answer = dialog->exec();
    if (!alive)
        return {};
    if (reader.camera)
        reader.camera->setActive(false);
    const QString text = answer == QDialog::Accepted ? reader.input->text().trimmed() : QString();
    // The session refers to the camera and the sink: both go before it.
    reader.session.setCamera(nullptr);
    reader.session.setVideoSink(nullptr);
    delete dialog;
    return text;
}

void showCode(QWidget* parent, const QString& title, const QString& text, const QString& caption)
{
    if (text.isEmpty())
        return;
    auto* dialog = new QDialog(parent);
    QPointer<QDialog> alive(dialog);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* picture = new QLabel(dialog);
    picture->setAlignment(Qt::AlignCenter);
    const QImage code = qrImage(text);
    if (!code.isNull())
        picture->setPixmap(QPixmap::fromImage(code));
    layout->addWidget(picture);
    if (!caption.isEmpty()) {
        auto* under = new QLabel(caption, dialog);
        under->setTextFormat(Qt::PlainText);
        under->setWordWrap(true);
        under->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(under);
    }
    // The link as text too, for a device that cannot scan: read-only, shown from its start.
    auto* linkText = new QLineEdit(text, dialog);
    linkText->setObjectName(QStringLiteral("codeText"));
    linkText->setReadOnly(true);
    linkText->setCursorPosition(0);
    layout->addWidget(linkText);
    auto* copy = new QPushButton(QObject::tr("复制链接"), dialog);
    auto* share = new QPushButton(QObject::tr("分享给附近设备"), dialog);
    share->setHidden(!Nearby::canShare());
    auto* copied = new QLabel(dialog);
    copied->setObjectName(QStringLiteral("codeCopied"));
    copied->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    layout->addWidget(copy);
    layout->addWidget(share);
    layout->addWidget(copied);
    layout->addWidget(buttons);
    QObject::connect(copy, &QPushButton::clicked, dialog, [text, copied] {
        QGuiApplication::clipboard()->setText(text);
        copied->setText(QObject::tr("链接已复制。"));
    });
    QObject::connect(share, &QPushButton::clicked, dialog, [dialog, text] { Nearby::share(dialog, text); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    Surfaces::DialogLayout::prepare(*dialog);
    dialog->exec();
    if (alive)
        delete dialog;
}

} // namespace Pairing
