#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class ChatClient;
class CredentialVault;
class QColor;

// The contrast ratio of two colours, 1 to 21, in either order.
double contrast(const QColor& a, const QColor& b);
// `colour` when it reaches `minimum` against `background`, else black or white, whichever reads
// better (white on a tie).
QColor legible(const QColor& colour, const QColor& background, double minimum);
struct Ui_AccountPage;

// The page shown while no account is signed in: sign-in and registration, this device's request
// to join an account, recovery, and the choice of server. It keeps no account state of its own;
// the client's signals drive it.
class AccountPage : public QWidget {
    Q_OBJECT

public:
    AccountPage(ChatClient& client, QWidget* parent = nullptr);
    ~AccountPage() override;

    void submit(bool registerAccount);
    // Shows `text` in the status line and ends the busy state; also used for successes.
    void showError(QString text);
    void resetLoginForm();
    void signedOut();
    void setBusy(bool busy);

    // ---- server endpoint and certificates (app/accountendpoint.cpp)
    // The endpoint text of the host and port fields; empty when they name no server.
    QString destination() const;
    void endpointEdited();
    void rememberCertificate();
    void clearEndpointCredentials();
    void updateDestination();
    // Validates, confirms once per endpoint and hands the endpoint to the client. False: stop.
    bool configure();

    // ---- saved credentials (app/accountcredentials.cpp)
    // False when the keep box is checked and the user chose no unlock method: the caller stops.
    bool stageCredential();
    void cancelCredential();
    void clearStagedCredential();
    void updateCredentialButtons();

    // ---- form colours (app/accountcolors.cpp)
    // The fields and the sign-in button on surfaces of the page's own for a light or dark palette,
    // each text colour kept only while it stays readable on them.
    void updateFormColors();

    // Seams for tests; production asks the system and the platform's file dialog.
    static std::function<QString()> machineName;
    static std::function<QString(QWidget* parent, const QString& title)> chooseFile;

private:
    void requestApproval();
    void recover();
    void showPairingCode();
    void pendingLoginChanged();
    void deviceRequested(const QString& fingerprint);
    void showRecoveryKey(const QString& code);
    void showPolicy(const QString& text);
    void startConnectionTest();
    void signedIn();
    void importCertificate();
    void restoreDefaultServer();
    void saveEndpoint();
    void loadEndpoint();
    void setStatus(const QString& text);
    void connectCredentials();
    void storeStagedCredential();
    void unlockSavedCredential();
    void credentialUnlocked(QString identity, QString accountPassword);
    void deleteSavedCredential();
    void showInMainWindow(const QString& text, int milliseconds);

    QString endpointText;
    ChatClient& client;
    std::unique_ptr<Ui_AccountPage> ui;
    CredentialVault* vault = nullptr;
    QString loginAccount, loginServer, unlockAccount, unlockServer, stagedIdentity, stagedServer, stagedPassword,
        stagedMethod, stagedSecret;
    QString confirmedEndpoint, configuredEndpoint;
};
