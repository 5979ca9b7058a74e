#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class CredentialVault;

// What the user chose in the unlock chooser; an empty method means cancelled or nothing to offer.
struct UnlockChoice {
    QString method;
    QString secret;
};

// Asks how this device keeps (create) or opens the saved sign-in credentials, listing only the
// methods this computer can use. Modal; returns at once, without a dialog, when none of them is.
UnlockChoice chooseUnlock(QWidget* parent, CredentialVault& vault, QList<QString> methods, bool create);

namespace Unlock {
// Whether the chooser may offer `method`. Production asks the vault; tests reach the gesture and
// biometric forms, which this desktop's vault never accepts, through here.
extern std::function<bool(const CredentialVault& vault, const QString& method)> available;
}

// The chooser's 3x3 pattern pad. Nodes are numbered row by row from the top left; the pattern is
// their digits in the order they were touched, each at most once. Presses and strokes add to
// the same pattern until clear().
class GesturePad : public QWidget {
    Q_OBJECT

public:
    explicit GesturePad(QWidget* parent = nullptr);
    ~GesturePad() override;

    // A copy of its own: the pad wipes its pattern in place when cleared or destroyed.
    QString pattern() const { return QString(m_pattern.constData(), m_pattern.size()); }
    void clear();
    // Called after every node added and after clear().
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF centre(int node) const;
    void touch(const QPointF& point);

    QString m_pattern;
    std::function<void()> m_onChange;
};
