#include "groupui/groupwindowform.h"

#include "kit/chateditor.h"
#include "kit/named.h"

#include <QStyle>

namespace {

const char kMediaStyle[] =
    "QToolButton { border: none; border-radius: 8px; font-size: 24px; padding: 0; } "
    "QToolButton:hover, QToolButton:focus { background: palette(midlight); } "
    "QToolButton::menu-indicator { image: none; width: 0; }";

using Kit::named;
using Kit::plainLabel;

template <typename L>
L* namedLayout(const char* name)
{
    L* l = new L();
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A tool button that opens its menu on a press draws the menu arrow over its caption's last
// character unless its width has room for both.
class MenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override
    {
        QSize size = QToolButton::sizeHint();
        if (menu() && popupMode() == QToolButton::InstantPopup)
            size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

void Ui_GroupWindow::setupUi(QDialog* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("GroupWindow"));
    window->resize(820, 550);

    layout = new QGridLayout(window);
    layout->setObjectName(QStringLiteral("layout"));

    groupActions = namedLayout<QHBoxLayout>("groupActions");
    createGroup = named<QPushButton>(window, "createGroup");
    groupActions->addWidget(createGroup);
    joinByLink = named<QPushButton>(window, "joinByLink");
    groupActions->addWidget(joinByLink);
    invites = named<QPushButton>(window, "invites");
    groupActions->addWidget(invites);
    // A push button never gets narrower than its text; these may, so that a wide window can be
    // narrowed straight to a compact width (the compact layout only takes over once below it).
    for (QPushButton* button : {createGroup, joinByLink, invites})
        button->setMinimumWidth(1);
    layout->addLayout(groupActions, 0, 0);

    groupHeader = namedLayout<QVBoxLayout>("groupHeader");
    heading = plainLabel(window, "heading", false);
    groupHeader->addWidget(heading);
    groupBanner = plainLabel(window, "groupBanner", true);
    groupHeader->addWidget(groupBanner);
    layout->addLayout(groupHeader, 0, 1);

    manage = named<MenuButton>(window, "manage");
    manage->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(manage, 0, 2);

    groupList = named<QListWidget>(window, "groupList");
    groupList->setMaximumWidth(200);
    layout->addWidget(groupList, 1, 0, 3, 1);
    groupHistory = named<QTextBrowser>(window, "groupHistory");
    groupHistory->setReadOnly(true);
    layout->addWidget(groupHistory, 1, 1);
    memberList = named<QListWidget>(window, "memberList");
    memberList->setMaximumWidth(155);
    layout->addWidget(memberList, 1, 2, 3, 1);

    // Quotes another member's words: plain until the transcript takes the label over.
    groupQuote = plainLabel(window, "groupQuote", true);
    layout->addWidget(groupQuote, 2, 1);
    groupEditor = named<ChatEditor>(window, "groupEditor");
    // A few lines, never more than 96 pixels. The editor ignores its height hint, and a grid
    // then ignores its minimum too: the row would collapse and the status label lie over it.
    groupEditor->setSizePolicy(groupEditor->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    groupEditor->setMinimumHeight(72);
    groupEditor->setMaximumHeight(96);
    groupEditor->setAcceptRichText(false);
    layout->addWidget(groupEditor, 3, 1);

    groupStatus = plainLabel(window, "groupStatus", true);
    layout->addWidget(groupStatus, 4, 0, 1, 2);

    sendActions = namedLayout<QHBoxLayout>("sendActions");
    mentionMember = named<QToolButton>(window, "mentionMember");
    mentionMember->setText(QStringLiteral("@"));
    mentionMember->setPopupMode(QToolButton::InstantPopup);
    sendActions->addWidget(mentionMember);
    groupMedia = named<QToolButton>(window, "groupMedia");
    groupMedia->setText(QStringLiteral("+"));
    groupMedia->setMinimumSize(44, 44);
    groupMedia->setAutoRaise(true);
    groupMedia->setPopupMode(QToolButton::InstantPopup);
    groupMedia->setStyleSheet(QString::fromLatin1(kMediaStyle));
    sendActions->addWidget(groupMedia);
    groupSend = named<QPushButton>(window, "groupSend");
    sendActions->addWidget(groupSend);
    layout->addLayout(sendActions, 4, 2);

    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);

    retranslateUi(window);
}

void Ui_GroupWindow::retranslateUi(QDialog* window)
{
    window->setWindowTitle(tr("群聊"));
    createGroup->setText(tr("建群"));
    joinByLink->setText(tr("加群"));
    invites->setText(tr("邀请"));
    heading->setText(tr("选择一个群聊"));
    manage->setText(tr("管理群聊"));
    memberList->setAccessibleName(tr("群成员"));
    groupEditor->setPlaceholderText(tr("输入群消息…"));
    mentionMember->setToolTip(tr("提及成员"));
    groupMedia->setAccessibleName(tr("附件与语音"));
    groupMedia->setToolTip(tr("附件与语音"));
    groupSend->setText(tr("发送"));
}
