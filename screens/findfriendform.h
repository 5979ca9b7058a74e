#pragma once

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The add-friend dialog's widget tree. Object names are part of its contract: style sheets and
// tests find widgets by them.
struct Ui_FindFriend {
    QVBoxLayout* root;
    QLabel* heading;
    QHBoxLayout* searchRow;
    QLineEdit* friendSearch;
    QPushButton* findAccount;
    QScrollArea* scroll;
    QWidget* content;
    QVBoxLayout* contentLayout;
    QFrame* identityCard;
    QHBoxLayout* identityRow;
    QLabel* portrait;
    QVBoxLayout* identityText;
    QLabel* displayName;
    QLabel* identity;
    QLabel* feedback;
    QLabel* noteLabel;
    QLineEdit* friendNote;
    QHBoxLayout* actions;
    QPushButton* viewProfile;
    QPushButton* close;
    QPushButton* submitFriend;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
