#pragma once

#include "tests/support/settle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// Acts on the next active modal widget that `wanted` accepts; gives up after `timeoutMs` so a
// missing dialog fails the test instead of hanging it. The watcher may be deleted to stop early.
inline QPointer<QTimer> whenModalWidget(std::function<bool(QWidget*)> wanted, std::function<void(QWidget*)> act,
                                        int timeoutMs)
{
    // The application's, so a dialog that never came leaves nothing behind at exit.
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("zendra-modal-watcher"));
    const QDeadlineTimer deadline(timeoutMs);
    timer->setInterval(5);
    // Its captures are the test's locals: a watcher still waiting when its test (or row) ended
    // ends too, so that it never acts on the next one's dialog with them.
    const QByteArray test = QByteArray(QTest::currentTestFunction()) + '/' + QTest::currentDataTag();
    QObject::connect(timer, &QTimer::timeout, [timer, wanted, act, deadline, test] {
        if (QByteArray(QTest::currentTestFunction()) + '/' + QTest::currentDataTag() != test) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && wanted(modal)) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// Screens open modal dialogs with nested event loops; this acts on the next one of type D once
// it is the active modal widget.
template<class D>
QPointer<QTimer> whenModal(std::function<void(D*)> act, int timeoutMs = 5000)
{
    return whenModalWidget([](QWidget* modal) { return qobject_cast<D*>(modal) != nullptr; },
                           [act](QWidget* modal) { act(qobject_cast<D*>(modal)); }, timeoutMs);
}

// As whenModal, for the next modal dialog whose window title is `title`; any other modal dialog
// shown meanwhile is left alone.
inline QPointer<QTimer> whenDialog(const QString& title, std::function<void(QDialog*)> act, int timeoutMs = 5000)
{
    return whenModalWidget(
        [title](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            return dialog && dialog->windowTitle() == title;
        },
        [act](QWidget* modal) { act(qobject_cast<QDialog*>(modal)); }, timeoutMs);
}

// Ends every watcher still waiting, so none outlives its test and acts on the next test's dialog
// with the finished test's captures.
inline void stopModalWatchers()
{
    for (QTimer* timer : qApp->findChildren<QTimer*>(QStringLiteral("zendra-modal-watcher"), Qt::FindDirectChildrenOnly))
        delete timer;
}

// Closes every modal widget that appears while it lives (of those `which` accepts, when given),
// and records its window title (its class when untitled), so a test that expects none fails on
// what opened instead of hanging in it. A message box is answered with `answer` when it has that
// button, and its text and format are kept too.
class ModalsShown {
public:
    explicit ModalsShown(std::function<bool(QWidget*)> which = {},
                         QMessageBox::StandardButton answer = QMessageBox::NoButton)
        : m_timer(new QTimer(qApp))
    {
        m_timer->setObjectName(QStringLiteral("zendra-modal-watcher"));
        m_timer->setInterval(5);
        QObject::connect(m_timer, &QTimer::timeout, [this, which, answer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_closing || (which && !which(modal)))
                return;
            m_closing = modal;
            m_shown.append(modal->windowTitle().isEmpty() ? QString::fromLatin1(modal->metaObject()->className())
                                                          : modal->windowTitle());
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                m_texts.append(box->text());
                m_formats.append(box->textFormat());
                if (QAbstractButton* button = answer == QMessageBox::NoButton ? nullptr : box->button(answer))
                    return button->click();
            }
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_timer->start();
    }
    ~ModalsShown() { delete m_timer; }
    ModalsShown(const ModalsShown&) = delete;
    ModalsShown& operator=(const ModalsShown&) = delete;

    const QStringList& titles() const { return m_shown; }
    // Of the message boxes among them.
    const QStringList& texts() const { return m_texts; }
    const QList<Qt::TextFormat>& formats() const { return m_formats; }

private:
    QPointer<QTimer> m_timer;
    QPointer<QWidget> m_closing; // answered, and may stay the active one until its loop returns
    QStringList m_shown;
    QStringList m_texts;
    QList<Qt::TextFormat> m_formats;
};

// Clicks the button of the next message box whose text is `buttonText`; `seen` receives the box's
// text and format before the click.
inline void answerMessageBox(const QString& buttonText, QString* seenText = nullptr, Qt::TextFormat* seenFormat = nullptr)
{
    whenModal<QMessageBox>([=](QMessageBox* box) {
        if (seenText)
            *seenText = box->text();
        if (seenFormat)
            *seenFormat = box->textFormat();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == buttonText) {
                button->click();
                return;
            }
        box->reject();
    });
}

// Types `text` into the next input dialog and accepts it; a null text cancels the dialog.
inline void answerInput(const QString& text)
{
    whenModal<QInputDialog>([text](QInputDialog* dialog) {
        if (text.isNull()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(text);
        dialog->accept();
    });
}

// Chooses `path` in the next file dialog, or cancels it for a null path; `seen` gets the dialog.
inline void answerFileDialog(const QString& path, std::function<void(QFileDialog*)> seen = {})
{
    whenModal<QFileDialog>([=](QFileDialog* dialog) {
        if (seen)
            seen(dialog);
        if (path.isNull()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own is protected
    });
}

// As above, for the standard button `which` (Yes, No, ...), whatever its translated text.
inline void answerMessageBox(QMessageBox::StandardButton which, QString* seenText = nullptr,
                             Qt::TextFormat* seenFormat = nullptr)
{
    whenModal<QMessageBox>([=](QMessageBox* box) {
        if (seenText)
            *seenText = box->text();
        if (seenFormat)
            *seenFormat = box->textFormat();
        if (QAbstractButton* button = box->button(which))
            button->click();
        else
            box->reject();
    });
}
