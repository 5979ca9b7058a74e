#include "app/unlock.h"

#include "account/credentialvault.h"
#include "core/secrets.h"
#include "kit/surfaces.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kPassword = QStringLiteral("password");
const QString kGesture = QStringLiteral("gesture");
const QString kBiometric = QStringLiteral("biometric");

QString methodLabel(const QString& method)
{
    if (method == kGesture)
        return QObject::tr("手势密码");
    if (method == kBiometric)
        return QObject::tr("系统生物认证");
    return QObject::tr("本机解锁密码");
}

QString methodHint(const QString& method, bool create)
{
    if (method == kGesture)
        return QObject::tr("连接至少六个不同的点，可滑动或逐点轻触。");
    if (method == kBiometric)
        return QObject::tr("接下来将显示系统认证提示。");
    return create ? QObject::tr("为这台设备设置至少十个字符的解锁密码。") : QObject::tr("输入为这台设备设置的解锁密码。");
}

}

std::function<bool(const CredentialVault&, const QString&)> Unlock::available =
    [](const CredentialVault& vault, const QString& method) { return vault.available(method); };

// ---- GesturePad

GesturePad::GesturePad(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("gesturePad"));
    setMinimumSize(180, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

GesturePad::~GesturePad()
{
    wipe(m_pattern);
}

void GesturePad::clear()
{
    wipe(m_pattern);
    m_pattern.clear();
    update();
    if (m_onChange)
        m_onChange();
}

QPointF GesturePad::centre(int node) const
{
    // Recomputed from the current size, so a resized pad never hits stale positions.
    const qreal side = std::min(width(), height());
    const qreal cell = side / 3;
    const qreal x0 = (width() - side) / 2;
    const qreal y0 = (height() - side) / 2;
    return {x0 + cell * (node % 3 + 0.5), y0 + cell * (node / 3 + 0.5)};
}

void GesturePad::touch(const QPointF& point)
{
    const qreal radius = std::min(width(), height()) / 7.0;
    for (int node = 0; node < 9; ++node) {
        const QPointF d = centre(node) - point;
        if (std::hypot(d.x(), d.y()) < radius) {
            const QChar digit(u'0' + node);
            if (m_pattern.contains(digit))
                return;
            m_pattern.append(digit);
            update();
            if (m_onChange)
                m_onChange();
            return;
        }
    }
}

void GesturePad::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        touch(event->position());
}

void GesturePad::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        touch(event->position());
}

void GesturePad::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setPen(QPen(highlight, 3, Qt::SolidLine));
    for (qsizetype i = 1; i < m_pattern.size(); ++i)
        painter.drawLine(centre(m_pattern.at(i - 1).digitValue()), centre(m_pattern.at(i).digitValue()));
    painter.setPen(Qt::NoPen);
    for (int node = 0; node < 9; ++node) {
        painter.setBrush(m_pattern.contains(QChar(u'0' + node)) ? highlight : palette().color(QPalette::Mid));
        painter.drawEllipse(centre(node), 8.0, 8.0);
    }
}

// ---- the chooser

UnlockChoice chooseUnlock(QWidget* parent, CredentialVault& vault, QList<QString> methods, bool create)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("credentialPrompt"));
    dialog.setWindowTitle(create ? QObject::tr("保留登录凭据") : QObject::tr("解锁已保存的登录凭据"));
    auto* layout = new QVBoxLayout(&dialog);

    auto* method = new QComboBox(&dialog);
    method->setObjectName(QStringLiteral("unlockMethod"));
    for (const QString& name : methods)
        if (Unlock::available(vault, name))
            method->addItem(methodLabel(name), name);
    if (method->count() == 0)
        return {};

    auto* hint = new QLabel(&dialog);
    hint->setObjectName(QStringLiteral("unlockHint"));
    hint->setWordWrap(true);
    // Wide enough for the title and the hints in a line or two; a narrow window still gets a fit.
    hint->setMinimumWidth(300);
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("localUnlockPassword"));
    password->setEchoMode(QLineEdit::Password);
    auto* repeat = new QLineEdit(&dialog);
    repeat->setObjectName(QStringLiteral("repeatUnlockPassword"));
    repeat->setEchoMode(QLineEdit::Password);
    repeat->setPlaceholderText(QObject::tr("再次输入本机解锁密码"));
    auto* pad = new GesturePad(&dialog);
    auto* redraw = new QPushButton(QObject::tr("重新绘制"), &dialog);
    redraw->setObjectName(QStringLiteral("redrawGesture"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(method);
    layout->addWidget(hint);
    layout->addWidget(password);
    layout->addWidget(repeat);
    layout->addWidget(pad);
    layout->addWidget(redraw);
    layout->addWidget(buttons);

    // The first of the two gestures that create mode asks for; held only between the two OKs.
    QString firstGesture;
    const auto current = [method] { return method->currentData().toString(); };

    const auto check = [=] {
        const QString m = current();
        bool ok = false;
        if (m == kBiometric)
            ok = true;
        else if (m == kGesture)
            ok = pad->pattern().size() >= 6;
        else if (m == kPassword)
            ok = create ? password->text().size() >= 10 && repeat->text() == password->text()
                        : !password->text().isEmpty();
        buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
    };
    const auto switchMode = [&, check] {
        password->clear();
        repeat->clear();
        pad->clear();
        wipe(firstGesture);
        firstGesture.clear();
        const QString m = current();
        hint->setText(methodHint(m, create));
        password->setVisible(m == kPassword);
        repeat->setVisible(m == kPassword && create);
        pad->setVisible(m == kGesture);
        redraw->setVisible(m == kGesture);
        check();
    };

    pad->setOnChange(check);
    QObject::connect(password, &QLineEdit::textChanged, &dialog, check);
    QObject::connect(repeat, &QLineEdit::textChanged, &dialog, check);
    QObject::connect(redraw, &QPushButton::clicked, &dialog, [pad] { pad->clear(); });
    QObject::connect(method, &QComboBox::currentIndexChanged, &dialog, switchMode);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (!(create && current() == kGesture)) {
            dialog.accept();
            return;
        }
        if (firstGesture.isEmpty()) {
            firstGesture = pad->pattern();
            hint->setText(QObject::tr("请再次绘制相同的手势。"));
        } else if (firstGesture == pad->pattern()) {
            dialog.accept();
        } else {
            wipe(firstGesture);
            firstGesture.clear();
            hint->setText(QObject::tr("两次手势不同，请重新设置。"));
        }
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    switchMode();
    Surfaces::DialogLayout::prepare(dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted;

    UnlockChoice choice;
    if (accepted) {
        choice.method = current();
        if (choice.method == kGesture)
            choice.secret = pad->pattern();
        else if (choice.method != kBiometric)
            choice.secret = password->text();
    }
    // The typed secret leaves only in the choice; the fields' own copies go with the dialog.
    wipe(firstGesture);
    password->setText(QString(password->text().size(), QChar(0)));
    repeat->setText(QString(repeat->text().size(), QChar(0)));
    return choice;
}
