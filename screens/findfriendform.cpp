/*
 * Builds the add-friend dialog's widgets and layouts in code and gives them their fixed texts.
 * setupUi() must run before another member is used, because the struct's pointers are unset until
 * then. It ends by calling retranslateUi(), which needs the widgets to exist and may be called
 * again to refresh the texts. The search row and the button row stay in place around a scrolling
 * middle that holds the identity card, feedback and note.
 */
#include "screens/findfriendform.h"

#include "kit/named.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

using Kit::named;
using Kit::plainLabel;

void Ui_FindFriend::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("FindFriend"));
    dialog->resize(450, 430);

    root = new QVBoxLayout(dialog);
    root->setObjectName(QStringLiteral("root"));
    root->setSpacing(12);

    heading = named<QLabel>(dialog, "heading");
    root->addWidget(heading);

    // Made without a parent; addLayout() below hands it to root.
    searchRow = new QHBoxLayout;
    searchRow->setObjectName(QStringLiteral("searchRow"));
    friendSearch = named<QLineEdit>(dialog, "friendSearch");
    friendSearch->setClearButtonEnabled(true);
    findAccount = named<QPushButton>(dialog, "findAccount");
    searchRow->addWidget(friendSearch);
    searchRow->addWidget(findAccount);
    root->addLayout(searchRow);

    scroll = named<QScrollArea>(dialog, "scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width instead of keeping its own size.
    scroll->setWidgetResizable(true);
    content = named<QWidget>(scroll, "content");
    contentLayout = new QVBoxLayout(content);
    contentLayout->setObjectName(QStringLiteral("contentLayout"));
    contentLayout->setSpacing(12);

    identityCard = named<QFrame>(content, "identityCard");
    identityRow = new QHBoxLayout(identityCard);
    identityRow->setObjectName(QStringLiteral("identityRow"));
    identityRow->setContentsMargins(0, 4, 0, 4);
    portrait = named<QLabel>(identityCard, "portrait");
    portrait->setFixedSize(48, 48);
    // A portrait of another pixel size is scaled into the fixed 48 by 48 box.
    portrait->setScaledContents(true);
    identityRow->addWidget(portrait);
    identityText = new QVBoxLayout;
    identityText->setObjectName(QStringLiteral("identityText"));
    displayName = plainLabel(identityCard, "displayName");
    QFont bold = displayName->font();
    bold.setWeight(QFont::Bold);
    displayName->setFont(bold);
    identity = plainLabel(identityCard, "identity");
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    identityText->addWidget(displayName);
    identityText->addWidget(identity);
    identityRow->addLayout(identityText);
    contentLayout->addWidget(identityCard);

    feedback = plainLabel(content, "feedback");
    contentLayout->addWidget(feedback);
    noteLabel = named<QLabel>(content, "noteLabel");
    friendNote = named<QLineEdit>(content, "friendNote");
    // The limit also cuts text set from code, such as a longer note handed to find().
    friendNote->setMaxLength(160);
    // The buddy label names the note field for assistive tools; friendSearch has no such label and
    // gets its accessible name in retranslateUi().
    noteLabel->setBuddy(friendNote);
    contentLayout->addWidget(noteLabel);
    contentLayout->addWidget(friendNote);
    // Takes the spare height, which keeps the card and note at the top when they are short.
    contentLayout->addItem(new QSpacerItem(1, 6, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The content's layout has to be in place before this call, or the scroll area would not show
    // it.
    scroll->setWidget(content);
    root->addWidget(scroll);

    actions = new QHBoxLayout;
    actions->setObjectName(QStringLiteral("actions"));
    viewProfile = named<QPushButton>(dialog, "viewProfile");
    close = named<QPushButton>(dialog, "close");
    submitFriend = named<QPushButton>(dialog, "submitFriend");
    actions->addWidget(viewProfile);
    // Pushes viewProfile to the left edge and the other two buttons to the right.
    actions->addItem(new QSpacerItem(10, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    actions->addWidget(close);
    actions->addWidget(submitFriend);
    root->addLayout(actions);

    retranslateUi(dialog);
}

// The display name, identity and feedback are left out, as Finder fills them at run time.
void Ui_FindFriend::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("FindFriend", "添加好友"));
    heading->setText(QCoreApplication::translate("FindFriend", "添加好友"));
    friendSearch->setPlaceholderText(QCoreApplication::translate("FindFriend", "用户名、UID 或好友链接"));
    friendSearch->setAccessibleName(QCoreApplication::translate("FindFriend", "查找账号"));
    findAccount->setText(QCoreApplication::translate("FindFriend", "查找"));
    portrait->setAccessibleName(QCoreApplication::translate("FindFriend", "头像"));
    noteLabel->setText(QCoreApplication::translate("FindFriend", "验证消息"));
    friendNote->setPlaceholderText(QCoreApplication::translate("FindFriend", "向对方介绍一下自己"));
    viewProfile->setText(QCoreApplication::translate("FindFriend", "查看资料"));
    close->setText(QCoreApplication::translate("FindFriend", "关闭"));
    submitFriend->setText(QCoreApplication::translate("FindFriend", "发送申请"));
}
