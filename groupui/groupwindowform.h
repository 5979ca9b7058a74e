#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

class ChatEditor;

// The group window's widget tree. Object names are a contract: the compact layout finds the
// panes and buttons by them, and the window's tests and style sheets do too.
class Ui_GroupWindow {
    Q_DECLARE_TR_FUNCTIONS(GroupWindow)

public:
    QGridLayout* layout = nullptr;
    QHBoxLayout* groupActions = nullptr;
    QPushButton* createGroup = nullptr;
    QPushButton* joinByLink = nullptr;
    QPushButton* invites = nullptr;
    QVBoxLayout* groupHeader = nullptr;
    QLabel* heading = nullptr;
    QLabel* groupBanner = nullptr;
    QToolButton* manage = nullptr;
    QListWidget* groupList = nullptr;
    QTextBrowser* groupHistory = nullptr;
    QListWidget* memberList = nullptr;
    QLabel* groupQuote = nullptr;
    ChatEditor* groupEditor = nullptr;
    QLabel* groupStatus = nullptr;
    QHBoxLayout* sendActions = nullptr;
    QToolButton* mentionMember = nullptr;
    QToolButton* groupMedia = nullptr;
    QPushButton* groupSend = nullptr;

    void setupUi(QDialog* window);
    // Only setupUi calls it: later language changes reach the texts through live retranslation.
    void retranslateUi(QDialog* window);
};

namespace Ui {
using GroupWindow = Ui_GroupWindow;
}
