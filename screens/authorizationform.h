#pragma once

class QDialog;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The authorization card's widget tree. Object names are part of the card's contract: the compact
// layout, style sheets and tests find widgets by them.
struct Ui_Authorization {
    QVBoxLayout* page;
    QScrollArea* scroll;
    QWidget* contents;
    QVBoxLayout* body;
    QLabel* heading;
    QLabel* instruction;
    QGroupBox* details;
    QFormLayout* fields;
    QLabel* deviceLabel;
    QLabel* deviceName;
    QLabel* accountLabel;
    QLabel* account;
    QLabel* expiryLabel;
    QLabel* expires;
    QLabel* safetyCodeLabel;
    QLabel* safetyCode;
    QWidget* channels;
    QVBoxLayout* channelLayout;
    QLabel* authorizationStatus;
    QPushButton* alternative;
    QHBoxLayout* actions;
    QPushButton* dismiss;
    QPushButton* deny;
    QPushButton* approve;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
