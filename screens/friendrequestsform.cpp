#include "screens/friendrequestsform.h"

#include "kit/named.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using Kit::named;
using Kit::plainLabel;

void Ui_FriendRequests::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("FriendRequests"));
    dialog->resize(500, 510);

    root = new QVBoxLayout(dialog);
    root->setObjectName(QStringLiteral("root"));
    root->setSpacing(10);

    header = new QHBoxLayout;
    header->setObjectName(QStringLiteral("header"));
    heading = named<QLabel>(dialog, "heading");
    find = named<QPushButton>(dialog, "find");
    header->addWidget(heading);
    header->addItem(new QSpacerItem(8, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    header->addWidget(find);
    root->addLayout(header);

    filter = named<QTabBar>(dialog, "filter");
    filter->setExpanding(true);
    root->addWidget(filter);

    requestList = named<QListWidget>(dialog, "requestList");
    requestList->setFrameShape(QFrame::NoFrame);
    requestList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    requestList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    requestList->setIconSize(QSize(44, 44));
    requestList->setSpacing(2);
    requestList->setTextElideMode(Qt::ElideRight);
    root->addWidget(requestList);

    empty = named<QLabel>(dialog, "empty");
    empty->setAlignment(Qt::AlignCenter);
    root->addWidget(empty);

    selectedIdentity = plainLabel(dialog, "selectedIdentity");
    selectedIdentity->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    root->addWidget(selectedIdentity);
    feedback = plainLabel(dialog, "feedback");
    feedback->hide();
    root->addWidget(feedback);
    remark = named<QLineEdit>(dialog, "remark");
    remark->setMaxLength(64);
    root->addWidget(remark);

    profileActions = new QHBoxLayout;
    profileActions->setObjectName(QStringLiteral("profileActions"));
    profile = named<QPushButton>(dialog, "profile");
    profile->setFlat(true);
    more = named<QToolButton>(dialog, "more");
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    profileActions->addWidget(profile);
    profileActions->addWidget(more);
    profileActions->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    root->addLayout(profileActions);

    actions = new QHBoxLayout;
    actions->setObjectName(QStringLiteral("actions"));
    actions->addItem(new QSpacerItem(4, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ignore = named<QPushButton>(dialog, "ignore");
    acceptRequest = named<QPushButton>(dialog, "acceptRequest");
    acceptRequest->setDefault(true);
    chat = named<QPushButton>(dialog, "chat");
    close = named<QPushButton>(dialog, "close");
    for (QPushButton* button : {ignore, acceptRequest, chat, close})
        actions->addWidget(button);
    root->addLayout(actions);

    retranslateUi(dialog);
}

void Ui_FriendRequests::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("FriendRequests", "新朋友"));
    heading->setText(QCoreApplication::translate("FriendRequests", "新朋友"));
    find->setText(QCoreApplication::translate("FriendRequests", "添加好友"));
    requestList->setAccessibleName(QCoreApplication::translate("FriendRequests", "好友申请记录"));
    empty->setText(QCoreApplication::translate("FriendRequests", "暂无好友申请"));
    remark->setPlaceholderText(QCoreApplication::translate("FriendRequests", "备注（仅自己可见，可选）"));
    profile->setText(QCoreApplication::translate("FriendRequests", "资料"));
    more->setText(QCoreApplication::translate("FriendRequests", "更多"));
    ignore->setText(QCoreApplication::translate("FriendRequests", "忽略"));
    acceptRequest->setText(QCoreApplication::translate("FriendRequests", "同意"));
    chat->setText(QCoreApplication::translate("FriendRequests", "发消息"));
    close->setText(QCoreApplication::translate("FriendRequests", "关闭"));
}
