#pragma once

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
class QToolButton;
class QVBoxLayout;

// The new-friends dialog's widget tree. Object names are part of its contract: style sheets and
// tests find widgets by them.
struct Ui_FriendRequests {
    QVBoxLayout* root;
    QHBoxLayout* header;
    QLabel* heading;
    QPushButton* find;
    QTabBar* filter;
    QListWidget* requestList;
    QLabel* empty;
    QLabel* selectedIdentity;
    QLabel* feedback;
    QLineEdit* remark;
    QHBoxLayout* profileActions;
    QPushButton* profile;
    QToolButton* more;
    QHBoxLayout* actions;
    QPushButton* ignore;
    QPushButton* acceptRequest;
    QPushButton* chat;
    QPushButton* close;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
