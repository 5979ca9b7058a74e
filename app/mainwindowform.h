/*
 * Gives the window's code one named pointer for each widget, layout and spacer of its form. The
 * pointers are null until setupUi has run, and they own nothing: the objects live and die with the
 * window they were built into.
 */
#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

// A pointer needs no more than this declaration. Code that calls the editor, or passes it on as a
// QWidget, has to include kit/chateditor.h itself.
class ChatEditor;

// The main window's widget tree. Object names are a contract: the compact layout, the settings
// page and the media menu find widgets by them, and the style sheet selects by them.
class Ui_MainWindow {
    // Provides tr() in a class that is not a QObject. The context is MainWindow, the one the
    // window class itself uses, so both share one set of translations; with another name here the
    // existing ones would no longer be found.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    QWidget* centralwidget = nullptr;
    QVBoxLayout* windowLayout = nullptr;
    QFrame* topBar = nullptr;
    QHBoxLayout* brandLayout = nullptr;
    QLabel* brandMark = nullptr;
    QLabel* username = nullptr;
    // Spacers are not QObjects: they have no object name, cannot be looked up with findChild and
    // are freed by the layout that holds them.
    QSpacerItem* brandSpacer = nullptr;
    QPushButton* groupsButton = nullptr;
    QPushButton* blockedButton = nullptr;
    QPushButton* copyUidButton = nullptr;
    QPushButton* logoutButton = nullptr;
    QFrame* body = nullptr;
    QHBoxLayout* columnsLayout = nullptr;
    QFrame* navRail = nullptr;
    QVBoxLayout* navigationLayout = nullptr;
    QToolButton* chatNav = nullptr;
    QSpacerItem* navigationSpacer = nullptr;
    QToolButton* accountMark = nullptr;
    QFrame* sessionPanel = nullptr;
    QVBoxLayout* sessionsLayout = nullptr;
    QLabel* sessionTitle = nullptr;
    QFrame* searchBox = nullptr;
    QHBoxLayout* searchLayout = nullptr;
    QLabel* searchGlyph = nullptr;
    QLineEdit* searchBar = nullptr;
    // The one layout nested in another; its buttons are children of sessionPanel.
    QHBoxLayout* contactActions = nullptr;
    QPushButton* addFriendButton = nullptr;
    QPushButton* requestsButton = nullptr;
    QPushButton* strangersButton = nullptr;
    QLabel* listEmpty = nullptr;
    QListWidget* friendList = nullptr;
    QFrame* chatPanel = nullptr;
    QVBoxLayout* chatLayout = nullptr;
    QFrame* chatHeader = nullptr;
    QHBoxLayout* headerLayout = nullptr;
    QLabel* friendInformation = nullptr;
    QToolButton* friendActions = nullptr;
    QPushButton* verifyKeysButton = nullptr;
    QPushButton* blockFriendButton = nullptr;
    QFrame* headerLine = nullptr;
    QFrame* messageSurface = nullptr;
    QVBoxLayout* messageLayout = nullptr;
    // Index 0 is emptyPage and index 1 conversationPage, in the order setupUi adds them.
    QStackedWidget* messagePages = nullptr;
    QWidget* emptyPage = nullptr;
    QVBoxLayout* emptyLayout = nullptr;
    QSpacerItem* emptyTopSpacer = nullptr;
    QLabel* emptyGlyph = nullptr;
    QLabel* emptyCaption = nullptr;
    QSpacerItem* emptyBottomSpacer = nullptr;
    QWidget* conversationPage = nullptr;
    QVBoxLayout* historyLayout = nullptr;
    QTextBrowser* conversationBar = nullptr;
    QFrame* editorLine = nullptr;
    QFrame* composer = nullptr;
    QVBoxLayout* composerLayout = nullptr;
    QLabel* privateQuote = nullptr;
    ChatEditor* messageEditor = nullptr;
    QWidget* sendRow = nullptr;
    QHBoxLayout* sendLayout = nullptr;
    QSpacerItem* sendSpacer = nullptr;
    QToolButton* privateMedia = nullptr;
    QPushButton* sendButton = nullptr;

    // Call once, before any field is used.
    void setupUi(QMainWindow* window);
    // Only setupUi calls it: later language changes reach the texts through live retranslation.
    void retranslateUi(QMainWindow* window);
};

namespace Ui {
using MainWindow = Ui_MainWindow;
}
