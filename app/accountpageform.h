/*
 * Declares the sign-in page's form as plain pointers to its widgets and layouts, with one method
 * that builds them and one that sets their captions. Forward declarations suffice because only
 * pointers are stored, so users include the Qt headers they need.
 */
#pragma once

class QCheckBox;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The sign-in page's widget tree. Object names are part of the page's contract: the style sheet,
// the colour rules and other screens find widgets by them.
struct Ui_AccountPage {
    // The pointers have no initial values and are valid only after setupUi. They own nothing: the
    // page deletes the widgets, and the pointers dangle afterwards.
    QGridLayout* pageLayout;
    QGroupBox* accountCard;
    QVBoxLayout* cardLayout;
    QHBoxLayout* loginHeading;
    QLabel* loginMark;
    QLabel* loginHeadingText;
    QLabel* destination;
    QLabel* identityLabel;
    QLineEdit* identity;
    QLabel* passwordLabel;
    QLineEdit* password;
    QHBoxLayout* storedActions;
    QPushButton* unlockCredential;
    QPushButton* deleteCredential;
    QHBoxLayout* actionLayout;
    QPushButton* loginButton;
    QPushButton* registerButton;
    QToolButton* loginOptions;
    QWidget* loginOptionsPanel;
    QVBoxLayout* secondaryLoginLayout;
    QCheckBox* retainCredential;
    QPushButton* enrollDevice;
    QPushButton* recoverDevice;
    QToolButton* connectionToggle;
    QWidget* connectionSettings;
    QFormLayout* settingsLayout;
    QLabel* hostLabel;
    QLineEdit* serverHost;
    QLabel* portLabel;
    QSpinBox* serverPort;
    QLabel* caLabel;
    QHBoxLayout* certificateSelector;
    QLineEdit* certificatePath;
    QToolButton* browseCertificate;
    QPushButton* restoreServer;
    QPushButton* testConnection;
    QPushButton* servicePolicy;
    QPushButton* pairingCode;
    QLineEdit* enrollmentKey;
    QLabel* authStatus;

    // Meant for one call per page, since a second would build another tree on it.
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};
