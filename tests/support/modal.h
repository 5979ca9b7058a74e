#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDeadlineTimer>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

// Screens open modal dialogs with nested event loops; this acts on the next one of type D once
// it is the active modal widget. Gives up after `timeoutMs` so a missing dialog fails the test
// instead of hanging it. The watcher it returns may be deleted to stop watching early.
template<class D>
QPointer<QTimer> whenModal(std::function<void(D*)> act, int timeoutMs = 5000)
{
    // The application's, so a dialog that never came leaves nothing behind at exit.
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("zendra-modal-watcher"));
    const QDeadlineTimer deadline(timeoutMs);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// As whenModal, for the next modal dialog whose window title is `title`; any other modal dialog
// shown meanwhile is left alone.
inline QPointer<QTimer> whenDialog(const QString& title, std::function<void(QDialog*)> act, int timeoutMs = 5000)
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("zendra-modal-watcher"));
    const QDeadlineTimer deadline(timeoutMs);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline, title] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->windowTitle() == title) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// Ends every watcher still waiting, so none outlives its test and acts on the next test's dialog
// with the finished test's captures.
inline void stopModalWatchers()
{
    for (QTimer* timer : qApp->findChildren<QTimer*>(QStringLiteral("zendra-modal-watcher"), Qt::FindDirectChildrenOnly))
        delete timer;
}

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
