#include "groupui/groupwindow.h"

#include "conversation/media.h"
#include "core/chatclient.h"
#include "groupui/compactgroup.h"
#include "kit/chateditor.h"
#include "kit/livelanguage.h"
#include "kit/named.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>

namespace {
using Kit::named;

template <typename L>
L* namedLayout(const char* name)
{
    L* l = new L();
    l->setObjectName(QString::fromLatin1(name));
    return l;
}
}

GroupWindow::GroupWindow(ChatClient& client, QWidget* parent)
    : QDialog(parent)
    , m_client(client)
{
    setModal(false);
    setWindowTitle(tr("群聊"));
    m_grid = new QGridLayout(this);

    auto* actions = namedLayout<QHBoxLayout>("groupActions");
    actions->addWidget(named<QPushButton>(this, "createGroup"));
    actions->addWidget(named<QPushButton>(this, "joinByLink"));
    actions->addWidget(named<QPushButton>(this, "invites"));
    m_grid->addLayout(actions, 0, 0);

    auto* header = namedLayout<QHBoxLayout>("groupHeader");
    m_heading = named<QLabel>(this, "heading");
    m_heading->setTextFormat(Qt::PlainText);
    header->addWidget(m_heading);
    m_banner = named<QLabel>(this, "groupBanner");
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->hide();
    header->addWidget(m_banner);
    m_grid->addLayout(header, 0, 1);
    m_grid->addWidget(named<QPushButton>(this, "manage"), 0, 2);

    m_groupList = named<QListWidget>(this, "groupList");
    m_groupList->setMaximumWidth(200);
    m_grid->addWidget(m_groupList, 1, 0, 3, 1);
    m_history = named<QTextBrowser>(this, "groupHistory");
    m_grid->addWidget(m_history, 1, 1);
    m_memberList = named<QListWidget>(this, "memberList");
    m_memberList->setMaximumWidth(155);
    m_grid->addWidget(m_memberList, 1, 2, 3, 1);
    m_quote = named<QLabel>(this, "groupQuote");
    m_quote->setWordWrap(true);
    m_quote->setTextFormat(Qt::PlainText);
    m_quote->hide();
    m_grid->addWidget(m_quote, 2, 1);
    m_editor = named<ChatEditor>(this, "groupEditor");
    m_grid->addWidget(m_editor, 3, 1);
    m_status = named<QLabel>(this, "groupStatus");
    m_status->setTextFormat(Qt::PlainText);
    m_grid->addWidget(m_status, 4, 0, 1, 2);

    auto* send = namedLayout<QHBoxLayout>("sendActions");
    send->addWidget(named<QPushButton>(this, "mentionMember"));
    auto* media = named<QToolButton>(this, "groupMedia");
    send->addWidget(media);
    Media::installMenu(*media, m_client, true, [this] { return currentGid(); });
    send->addWidget(named<QPushButton>(this, "groupSend"));
    m_grid->addLayout(send, 4, 2);
    Media::installDrops(*this, m_client, true, [this] { return currentGid(); });

    fillGroups();
    connect(&m_client, &ChatClient::changed, this, &GroupWindow::fillGroups);
    connect(m_groupList, &QListWidget::currentItemChanged, this, &GroupWindow::fillMembers);

    Compact::install(*this, [this](bool shown) {
        if (!isActiveWindow())
            return;
        const QString gid = currentGid();
        m_client.setReading(true, shown && m_groupList->currentItem() ? gid : QString());
    });
    // The window's own texts and the compact layout's follow a language change while it is open.
    (new LiveLanguage::WindowText(*this))->capture(*this);
}

void GroupWindow::fillGroups()
{
    const QString current = currentGid();
    const QSignalBlocker block(m_groupList);
    m_groupList->clear();
    for (const QJsonValue& v : m_client.groups()) {
        const QJsonObject group = v.toObject();
        const QString gid = group.value(QStringLiteral("gid")).toString();
        const QString name = group.value(QStringLiteral("name")).toString();
        auto* item = new QListWidgetItem(name.isEmpty() ? gid : name, m_groupList);
        item->setData(Qt::UserRole, gid);
        if (gid == current)
            m_groupList->setCurrentItem(item);
    }
    fillMembers();
}

void GroupWindow::fillMembers()
{
    m_memberList->clear();
    const QString gid = currentGid();
    for (const QJsonValue& v : m_client.groups()) {
        const QJsonObject group = v.toObject();
        if (gid.isEmpty() || group.value(QStringLiteral("gid")).toString() != gid)
            continue;
        for (const QJsonValue& m : group.value(QStringLiteral("members")).toArray()) {
            const QJsonObject member = m.toObject();
            const QString name = member.value(QStringLiteral("username")).toString();
            m_memberList->addItem(name.isEmpty() ? member.value(QStringLiteral("uid")).toString() : name);
        }
    }
}

QString GroupWindow::currentGid() const
{
    const QListWidgetItem* item = m_groupList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

bool GroupWindow::openConversation(const QString& gid)
{
    for (int i = 0; i < m_groupList->count(); ++i) {
        if (m_groupList->item(i)->data(Qt::UserRole).toString() == gid) {
            m_groupList->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

bool GroupWindow::readingConversation(const QString& gid) const
{
    return isActiveWindow() && isVisible() && !isMinimized()
           && QGuiApplication::applicationState() == Qt::ApplicationActive && m_history->isVisible()
           && !gid.isEmpty() && currentGid() == gid;
}
