#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class ChatClient;
struct Ui_Authorization;

namespace LoginNearby {
class Session;
}

// One login request of a new device, from the offer link to the decision. The approver (a
// signed-in trusted device) hands the offer link over and then approves or rejects; the waiting
// requester (the new device, signed out) receives the link and may cancel. The card never decides
// that a login succeeded: it shows the request it is given and closes once that is no longer
// pending. Its owner updates it, and suspends and resumes it with the application's state.
//
//   approver: prepare offer ─▶ offer supplied ─▶ sent nearby or shown ─▶ confirmed ─▶ approve / reject
//   waiting:  receive nearby or read a code ─▶ proof sent ─▶ confirmed ─▶ (the trusted device decides)
class AuthorizationCard : public QDialog {
    Q_OBJECT
public:
    AuthorizationCard(ChatClient& client, QWidget* parent, bool waiting, const QJsonObject& request);
    ~AuthorizationCard() override;

    // A request is open while it has an id, its status is "pending" and it has not expired.
    static bool isPending(const QJsonObject& request);

    QString requestId() const;
    void updateRequest(const QJsonObject& request);
    void updateTime();
    void resume();
    void suspend();
    void supplyProof(const QString& offerLink);
    void stopTransport();
    void act(bool approve);
    void done(int result) override;

signals:
    void userClosed(QString id);

private:
    void useCodeOrLink();
    void received(const QString& proof);
    void sent();
    void closeCodeDialogs();

    ChatClient& m_client;
    const bool m_waiting;
    std::unique_ptr<Ui_Authorization> m_ui;
    QJsonObject m_request;
    QString m_offerLink;
    QPointer<LoginNearby::Session> m_session;
    bool m_busy = false;
    bool m_suspended = false;
    bool m_showWhenReady = false; // the user asked for the code before the offer came
    bool m_replaced = false;      // the offer held was replaced by another device's
    QPointer<QWidget> m_focus;
    QTimer m_clock;
};
