/*
 * Builds the main window's widget tree by hand: a top bar over a row of navigation rail, session
 * list and chat panel. setupUi creates parents before children and fills the fields that the rest
 * of the window code works through, then has retranslateUi put the texts in. The style sheet finds
 * widgets by object name, so a renamed widget loses its look without any error. Order carries
 * meaning throughout: widgets appear in the order they are added, and the stretch factors refer to
 * them by position.
 */
#include "app/mainwindowform.h"

#include "kit/chateditor.h"
#include "kit/named.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>

namespace {

// Text colours are set for the enabled state only: a colour without a state is the disabled one
// too, and every button, field and dialog under the central widget would look enabled.
const char kCentralStyle[] =
    "QWidget:enabled { color: palette(window-text); }\n"
    "QFrame { border: none; }\n"
    "QFrame#topBar { background: palette(window); border-bottom: 1px solid palette(midlight); }\n"
    "QLabel#username, QLabel#sessionTitle, QLabel#friendInformation { font-weight: bold; }\n"
    "QLabel#brandMark { background: palette(highlight); color: palette(highlighted-text); border-radius: 8px; "
    "font-weight: bold; }\n"
    "QFrame#navRail { background: palette(window); border-right: 1px solid palette(midlight); }\n"
    "QToolButton#chatNav { background: palette(alternate-base); border: none; border-radius: 10px; }\n"
    "QToolButton#accountMark { background: transparent; border: none; border-radius: 8px; }\n"
    "QToolButton#accountMark:hover, QToolButton#accountMark:focus { background: palette(midlight); }\n"
    "QFrame#sessionPanel { background: palette(base); border-right: 1px solid palette(midlight); }\n"
    "QFrame#searchBox { background: palette(alternate-base); border-radius: 8px; }\n"
    "QLineEdit#searchBar { border: none; background: transparent; }\n"
    "QListWidget#friendList, QTextEdit { border: none; background: transparent; }\n"
    "QListWidget#friendList:enabled, QTextEdit:enabled { color: palette(text); }\n"
    "QListWidget::item { padding: 8px; border-radius: 7px; }\n"
    "QListWidget::item:selected { background: palette(highlight); color: palette(highlighted-text); }\n"
    "QFrame#chatPanel, QFrame#composer { background: palette(base); }\n"
    "QFrame#messageSurface { background: palette(window); }\n"
    "QFrame#headerLine, QFrame#editorLine { background: palette(midlight); }\n"
    "QPushButton#sendButton { border: none; border-radius: 7px; background: palette(highlight); "
    "color: palette(highlighted-text); font-weight: bold; padding: 6px 18px; }\n"
    "QPushButton#sendButton:disabled { background: palette(button); color: palette(button-text); }\n";

// The menu indicator is given no image and no width, so a button that carries a menu still shows
// nothing but its own text.
const char kMediaStyle[] =
    "QToolButton { border: none; border-radius: 8px; font-size: 24px; padding: 0; } "
    "QToolButton:hover, QToolButton:focus { background: palette(midlight); } "
    "QToolButton::menu-indicator { image: none; width: 0; }";

using Kit::named;

// Passing `owner` to the constructor installs the layout on that widget, which then owns it; a
// widget can have only one, so call this once per owner. A layout nested in another cannot be made
// this way. The margins run left, top, right, bottom, as in setContentsMargins: the rail's 9, 16,
// 9, 14 leave 60 - 9 - 9 = 42 pixels across, just the width of chatNav.
template <typename L>
L* layoutOf(QWidget* owner, const char* name, int spacing, int left, int top, int right, int bottom)
{
    L* l = new L(owner);
    l->setObjectName(QString::fromLatin1(name));
    l->setSpacing(spacing);
    l->setContentsMargins(left, top, right, bottom);
    return l;
}

// The label is fixed at w by h and the picture is stretched to fill it, whatever its own size. The
// aspect ratio is not kept, so w and h must match the proportions of the resource.
QLabel* glyph(QWidget* parent, const char* name, const char* resource, int w, int h)
{
    QLabel* l = named<QLabel>(parent, name);
    l->setFixedSize(w, h);
    l->setPixmap(QPixmap(QString::fromLatin1(resource)));
    l->setScaledContents(true);
    return l;
}

} // namespace

// Meant to run once per window: each field is overwritten without freeing what it held. Everything
// created here ends up owned by the window through Qt parents and layouts, so the fields are plain
// pointers and are not valid after the window is gone.
void Ui_MainWindow::setupUi(QMainWindow* window)
{
    // A name the caller has already chosen is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    // With the rail at 60 and the session panel at 222, a 1000 pixel wide window starts with 718
    // for the chat panel.
    window->resize(1000, 650);

    centralwidget = named<QWidget>(window, "centralwidget");
    // A style sheet also reaches descendants added later, so it can be set before any of them
    // exist.
    centralwidget->setStyleSheet(QString::fromLatin1(kCentralStyle));
    windowLayout = layoutOf<QVBoxLayout>(centralwidget, "windowLayout", 0, 0, 0, 0, 0);

    topBar = named<QFrame>(centralwidget, "topBar");
    topBar->setFixedHeight(48);
    brandLayout = layoutOf<QHBoxLayout>(topBar, "brandLayout", 10, 16, 0, 18, 0);
    brandMark = glyph(topBar, "brandMark", ":/icons/lumeno.png", 28, 28);
    brandMark->setAlignment(Qt::AlignCenter);
    brandLayout->addWidget(brandMark);
    username = named<QLabel>(topBar, "username");
    brandLayout->addWidget(username);
    // Takes up the spare width, which keeps the mark and name at the left and pushes the buttons
    // to the right edge.
    brandSpacer = new QSpacerItem(12, 12, QSizePolicy::Expanding, QSizePolicy::Minimum);
    brandLayout->addItem(brandSpacer);
    groupsButton = named<QPushButton>(topBar, "groupsButton");
    brandLayout->addWidget(groupsButton);
    blockedButton = named<QPushButton>(topBar, "blockedButton");
    brandLayout->addWidget(blockedButton);
    copyUidButton = named<QPushButton>(topBar, "copyUidButton");
    brandLayout->addWidget(copyUidButton);
    logoutButton = named<QPushButton>(topBar, "logoutButton");
    brandLayout->addWidget(logoutButton);
    windowLayout->addWidget(topBar);

    body = named<QFrame>(centralwidget, "body");
    columnsLayout = layoutOf<QHBoxLayout>(body, "columnsLayout", 0, 0, 0, 0, 0);

    navRail = named<QFrame>(body, "navRail");
    navRail->setFixedWidth(60);
    navigationLayout = layoutOf<QVBoxLayout>(navRail, "navigationLayout", 12, 9, 16, 9, 14);
    chatNav = named<QToolButton>(navRail, "chatNav");
    chatNav->setFixedSize(42, 42);
    chatNav->setIcon(QIcon(QStringLiteral(":/icons/chat.png")));
    chatNav->setIconSize(QSize(24, 24));
    navigationLayout->addWidget(chatNav);
    // Grows downwards, holding chatNav at the top of the rail and accountMark at the bottom.
    navigationSpacer = new QSpacerItem(12, 12, QSizePolicy::Minimum, QSizePolicy::Expanding);
    navigationLayout->addItem(navigationSpacer);
    accountMark = named<QToolButton>(navRail, "accountMark");
    // A minimum and not a fixed size, so the button may grow with its content; the alignment given
    // when it is added keeps it centred instead of stretched across the rail.
    accountMark->setMinimumSize(42, 44);
    accountMark->setIconSize(QSize(32, 32));
    accountMark->setAutoRaise(true);
    navigationLayout->addWidget(accountMark, 0, Qt::AlignHCenter);
    columnsLayout->addWidget(navRail);

    sessionPanel = named<QFrame>(body, "sessionPanel");
    sessionPanel->setFixedWidth(222);
    sessionsLayout = layoutOf<QVBoxLayout>(sessionPanel, "sessionsLayout", 12, 16, 0, 16, 12);
    sessionTitle = named<QLabel>(sessionPanel, "sessionTitle");
    sessionTitle->setFixedHeight(54);
    sessionsLayout->addWidget(sessionTitle);
    // The frame draws the rounded background while the field inside is borderless and transparent
    // by style sheet, so glyph and field look like one control.
    searchBox = named<QFrame>(sessionPanel, "searchBox");
    searchBox->setFixedHeight(34);
    searchLayout = layoutOf<QHBoxLayout>(searchBox, "searchLayout", 7, 10, 0, 9, 0);
    searchGlyph = glyph(searchBox, "searchGlyph", ":/icons/search.png", 16, 16);
    searchLayout->addWidget(searchGlyph);
    searchBar = named<QLineEdit>(searchBox, "searchBar");
    searchBar->setClearButtonEnabled(true);
    searchLayout->addWidget(searchBar);
    // Position 1 is the field; the glyph at 0 has a fixed size.
    searchLayout->setStretch(1, 1);
    sessionsLayout->addWidget(searchBox);
    // Created without an owner because sessionPanel already has its layout; addLayout below gives
    // it a parent. A layout cannot be a widget's parent, so the two buttons belong to
    // sessionPanel.
    contactActions = new QHBoxLayout();
    contactActions->setObjectName(QStringLiteral("contactActions"));
    addFriendButton = named<QPushButton>(sessionPanel, "addFriendButton");
    contactActions->addWidget(addFriendButton);
    requestsButton = named<QPushButton>(sessionPanel, "requestsButton");
    contactActions->addWidget(requestsButton);
    sessionsLayout->addLayout(contactActions);
    strangersButton = named<QPushButton>(sessionPanel, "strangersButton");
    sessionsLayout->addWidget(strangersButton);
    listEmpty = named<QLabel>(sessionPanel, "listEmpty");
    listEmpty->setFixedHeight(44);
    listEmpty->setAlignment(Qt::AlignCenter);
    sessionsLayout->addWidget(listEmpty);
    friendList = named<QListWidget>(sessionPanel, "friendList");
    sessionsLayout->addWidget(friendList);
    // Position 5 is friendList: title 0, search box 1, contactActions 2 (a nested layout counts as
    // one item), strangersButton 3, listEmpty 4. Inserting anything above the list means raising
    // this number, or another item takes the spare height.
    sessionsLayout->setStretch(5, 1);
    columnsLayout->addWidget(sessionPanel);

    chatPanel = named<QFrame>(body, "chatPanel");
    chatLayout = layoutOf<QVBoxLayout>(chatPanel, "chatLayout", 0, 0, 0, 0, 0);
    chatHeader = named<QFrame>(chatPanel, "chatHeader");
    // The same 54 as sessionTitle. Both columns have a top margin of 0, so the two headings line
    // up.
    chatHeader->setFixedHeight(54);
    headerLayout = layoutOf<QHBoxLayout>(chatHeader, "headerLayout", 8, 22, 0, 18, 0);
    friendInformation = named<QLabel>(chatHeader, "friendInformation");
    headerLayout->addWidget(friendInformation);
    friendActions = named<QToolButton>(chatHeader, "friendActions");
    friendActions->setPopupMode(QToolButton::InstantPopup);
    headerLayout->addWidget(friendActions);
    verifyKeysButton = named<QPushButton>(chatHeader, "verifyKeysButton");
    headerLayout->addWidget(verifyKeysButton);
    blockFriendButton = named<QPushButton>(chatHeader, "blockFriendButton");
    headerLayout->addWidget(blockFriendButton);
    chatLayout->addWidget(chatHeader);
    headerLine = named<QFrame>(chatPanel, "headerLine");
    headerLine->setFixedHeight(1);
    chatLayout->addWidget(headerLine);

    messageSurface = named<QFrame>(chatPanel, "messageSurface");
    messageLayout = layoutOf<QVBoxLayout>(messageSurface, "messageLayout", 0, 18, 12, 18, 12);
    messagePages = named<QStackedWidget>(messageSurface, "messagePages");
    // Both pages start without a parent; messagePages adopts each one in addWidget. The order of
    // those calls fixes the indexes: 0 is the empty page, 1 the conversation.
    emptyPage = named<QWidget>(nullptr, "emptyPage");
    emptyLayout = layoutOf<QVBoxLayout>(emptyPage, "emptyLayout", 12, 0, 0, 0, 0);
    emptyTopSpacer = new QSpacerItem(12, 12, QSizePolicy::Minimum, QSizePolicy::Expanding);
    emptyLayout->addItem(emptyTopSpacer);
    emptyGlyph = glyph(emptyPage, "emptyGlyph", ":/icons/empty.png", 84, 70);
    emptyLayout->addWidget(emptyGlyph, 0, Qt::AlignHCenter);
    emptyCaption = named<QLabel>(emptyPage, "emptyCaption");
    emptyCaption->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyCaption);
    emptyBottomSpacer = new QSpacerItem(12, 12, QSizePolicy::Minimum, QSizePolicy::Expanding);
    emptyLayout->addItem(emptyBottomSpacer);
    // Items 0 and 3 are the spacers. Equal factors split the spare height evenly, so with 200
    // pixels left over each gets 100 and the glyph and caption sit in the middle.
    emptyLayout->setStretch(0, 1);
    emptyLayout->setStretch(3, 1);
    messagePages->addWidget(emptyPage);
    conversationPage = named<QWidget>(nullptr, "conversationPage");
    historyLayout = layoutOf<QVBoxLayout>(conversationPage, "historyLayout", 0, 0, 0, 0, 0);
    conversationBar = named<QTextBrowser>(conversationPage, "conversationBar");
    conversationBar->setReadOnly(true);
    historyLayout->addWidget(conversationBar);
    messagePages->addWidget(conversationPage);
    messageLayout->addWidget(messagePages);
    chatLayout->addWidget(messageSurface);

    editorLine = named<QFrame>(chatPanel, "editorLine");
    editorLine->setFixedHeight(1);
    chatLayout->addWidget(editorLine);
    composer = named<QFrame>(chatPanel, "composer");
    // With the quote hidden, the margins (12 + 10), the editor's 40, one gap of 6 and the 44 of
    // the media button need 112, so 132 leaves the editor some 20 pixels more than its minimum.
    composer->setMinimumHeight(132);
    composerLayout = layoutOf<QVBoxLayout>(composer, "composerLayout", 6, 20, 12, 16, 10);
    privateQuote = named<QLabel>(composer, "privateQuote");
    // A long quote grows in height instead of forcing the chat column wider.
    privateQuote->setWordWrap(true);
    composerLayout->addWidget(privateQuote);
    messageEditor = named<ChatEditor>(composer, "messageEditor");
    messageEditor->setMinimumHeight(40);
    // Formatted text that the user pastes arrives as plain text.
    messageEditor->setAcceptRichText(false);
    composerLayout->addWidget(messageEditor);
    sendRow = named<QWidget>(composer, "sendRow");
    sendLayout = layoutOf<QHBoxLayout>(sendRow, "sendLayout", 5, 0, 0, 0, 0);
    sendSpacer = new QSpacerItem(12, 12, QSizePolicy::Expanding, QSizePolicy::Minimum);
    sendLayout->addItem(sendSpacer);
    privateMedia = named<QToolButton>(sendRow, "privateMedia");
    // A symbol that is the same in every language, so it is set here and not in retranslateUi.
    privateMedia->setText(QStringLiteral("+"));
    privateMedia->setMinimumSize(44, 44);
    privateMedia->setAutoRaise(true);
    privateMedia->setPopupMode(QToolButton::InstantPopup);
    // Where this sheet and the central one set the same property, the button's own sheet wins.
    privateMedia->setStyleSheet(QString::fromLatin1(kMediaStyle));
    sendLayout->addWidget(privateMedia);
    sendButton = named<QPushButton>(sendRow, "sendButton");
    // Nothing has been typed yet, so there is nothing to send.
    sendButton->setEnabled(false);
    sendLayout->addWidget(sendButton);
    composerLayout->addWidget(sendRow);
    // Position 1 is messageEditor, between the quote and the send row.
    composerLayout->setStretch(1, 1);
    chatLayout->addWidget(composer);
    // Position 2 is messageSurface, after the header and its line; the composer keeps to its own
    // height.
    chatLayout->setStretch(2, 1);

    columnsLayout->addWidget(chatPanel);
    // Only the chat panel, position 2, widens with the window; the other two columns have fixed
    // widths.
    columnsLayout->setStretch(2, 1);
    windowLayout->addWidget(body);
    windowLayout->setStretch(1, 1);

    window->setCentralWidget(centralwidget);
    // Must follow the creation of every widget, because it uses the fields without checking them.
    retranslateUi(window);
    messagePages->setCurrentIndex(0);
    // qOverload<> picks the setFocus() that takes no argument; the name alone would be ambiguous
    // with the overload taking a focus reason.
    QObject::connect(chatNav, &QToolButton::clicked, searchBar, qOverload<>(&QWidget::setFocus));
    // Matches slots named on_<object>_<signal> with the children's object names, so it has to come
    // after the whole tree is built, named and attached to the window.
    QMetaObject::connectSlotsByName(window);
}

// Sets texts only and creates nothing. It writes start-up texts, so a later call would replace
// whatever has since been put into labels such as friendInformation.
void Ui_MainWindow::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(tr("Zendra"));
    username->setText(tr("Zendra"));
    groupsButton->setText(tr("群聊"));
    blockedButton->setText(tr("黑名单"));
    copyUidButton->setText(tr("复制 UID"));
    logoutButton->setText(tr("退出登录"));
    chatNav->setToolTip(tr("会话"));
    accountMark->setToolTip(tr("个人主页与设置"));
    // The button is given no text here, so a screen reader depends on this name.
    accountMark->setAccessibleName(tr("个人主页与设置"));
    sessionTitle->setText(tr("会话"));
    searchGlyph->setText(QString());
    searchBar->setPlaceholderText(tr("搜索会话"));
    addFriendButton->setText(tr("添加好友"));
    requestsButton->setText(tr("新朋友"));
    strangersButton->setText(tr("消息请求"));
    listEmpty->setText(tr("暂无会话"));
    friendInformation->setText(tr("聊天"));
    friendActions->setText(tr("好友"));
    verifyKeysButton->setText(tr("核对密钥"));
    blockFriendButton->setText(tr("拉黑"));
    emptyGlyph->setText(QString());
    emptyCaption->setText(tr("选择一个会话，开始聊天"));
    messageEditor->setPlaceholderText(tr("输入消息…"));
    privateMedia->setAccessibleName(tr("附件与语音"));
    privateMedia->setToolTip(tr("附件与语音"));
    sendButton->setText(tr("发送"));
}
