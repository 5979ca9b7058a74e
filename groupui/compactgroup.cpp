#include "groupui/compactgroup.h"

#include "groupui/groupwindow.h"
#include "kit/livelanguage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScroller>

#include <memory>

namespace Compact {

namespace {

constexpr int kGroupListWidth = 200;
constexpr int kMemberListWidth = 155;

// Which pane each widget of the group window belongs to, looked up once at installation.
struct GroupLayout {
    GroupWindow* window = nullptr;
    QGridLayout* grid = nullptr;
    QWidget* tabs = nullptr;
    QListWidget* groups = nullptr;
    QListWidget* members = nullptr;
    QWidget* history = nullptr;
    QWidget* editor = nullptr;
    QLabel* banner = nullptr;
    QWidget* quote = nullptr;
    QWidget* manage = nullptr;
    QList<QWidget*> chatPane;   // heading and status
    QList<QWidget*> listTools;  // create, join by link, invites
    QList<QWidget*> chatTools;  // media, mention, send
    std::function<void(bool)> reading;

    void showPage(int page)
    {
        const bool wide = !window->property("compactWidth").toBool();
        window->setProperty("groupPage", page);
        const bool list = page == 0 || wide;
        const bool chat = page == 1 || wide;
        groups->setVisible(list);
        members->setVisible(page == 2 || wide);
        history->setVisible(chat);
        editor->setVisible(chat);
        for (QWidget* w : std::as_const(chatPane))
            w->setVisible(chat);
        manage->setVisible(page != 0 || wide);
        banner->setVisible(chat && !banner->text().isEmpty());
        reading(chat);
        // Showing the quote is the window's decision; a hidden chat page never shows it.
        if (!chat)
            quote->hide();
        for (QWidget* w : std::as_const(listTools))
            w->setVisible(list);
        for (QWidget* w : std::as_const(chatTools))
            w->setVisible(chat);
    }

    void place(QWidget* widget, int row, int column, int rowSpan, int columnSpan)
    {
        grid->removeWidget(widget);
        grid->addWidget(widget, row, column, rowSpan, columnSpan);
    }

    void applyMode(bool compact)
    {
        window->setProperty("compactWidth", compact);
        tabs->setVisible(compact);
        groups->setMaximumWidth(compact ? QWIDGETSIZE_MAX : kGroupListWidth);
        members->setMaximumWidth(compact ? QWIDGETSIZE_MAX : kMemberListWidth);
        if (compact) {
            place(groups, 1, 0, 3, 3);
            place(members, 1, 0, 3, 3);
            place(history, 1, 0, 1, 3);
            place(editor, 3, 0, 1, 3);
        } else {
            place(groups, 1, 0, 3, 1);
            place(members, 1, 2, 3, 1);
            place(history, 1, 1, 1, 1);
            place(editor, 3, 1, 1, 1);
        }
        showPage(window->property("groupPage").toInt());
    }
};

QList<QWidget*> widgets(GroupWindow& window, std::initializer_list<const char*> names)
{
    QList<QWidget*> found;
    for (const char* name : names)
        found.append(child<QWidget>(window, name));
    return found;
}

} // namespace

void install(GroupWindow& window, std::function<void(bool)> reading)
{
    auto layout = std::make_shared<GroupLayout>();
    GroupLayout& l = *layout;
    l.window = &window;
    l.reading = std::move(reading);

    // 1
    l.grid = qobject_cast<QGridLayout*>(window.layout());
    l.groups = child<QListWidget>(window, "groupList");
    l.members = child<QListWidget>(window, "memberList");
    l.history = child<QWidget>(window, "groupHistory");
    l.editor = child<QWidget>(window, "groupEditor");
    l.quote = child<QWidget>(window, "groupQuote");
    l.manage = child<QWidget>(window, "manage");
    l.banner = child<QLabel>(window, "groupBanner");
    l.chatPane = widgets(window, {"heading", "groupStatus"});
    l.listTools = widgets(window, {"createGroup", "joinByLink", "invites"});
    l.chatTools = widgets(window, {"groupMedia", "mentionMember", "groupSend"});

    // 2, 3: the page buttons, in page order
    l.tabs = new QWidget(&window);
    l.tabs->setObjectName(QStringLiteral("groupTabs"));
    auto* row = new QHBoxLayout(l.tabs);
    row->setContentsMargins(0, 0, 0, 0);
    for (int page = 0; page < 3; ++page)
        row->addWidget(new QPushButton(l.tabs));
    // As high as its buttons on every page, so they stay where the thumb expects them.
    l.tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    l.grid->addWidget(l.tabs, 5, 0, 1, 3);
    l.tabs->hide();
    const QList<QPushButton*> pages = l.tabs->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    for (int page = 0; page < pages.size(); ++page)
        QObject::connect(pages.at(page), &QPushButton::clicked, &window, [layout, page] { layout->showPage(page); });

    // 4
    auto* close = new QPushButton(l.tabs);
    close->setObjectName(QStringLiteral("closePhoneGroups"));
    row->insertWidget(0, close);
    QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);

    // "成员" names the members page and the member role: one text to the window's capture, two in
    // English. These words are set here on each switch; a capture leaves a text alone once the
    // program has written another.
    const auto words = [pages, close] {
        const QStringList texts{QObject::tr("群列表"), QObject::tr("群聊"), QObject::tr("成员", "the page listing the members")};
        for (int page = 0; page < pages.size(); ++page)
            pages.at(page)->setText(texts.at(page));
        close->setText(QObject::tr("返回"));
    };
    words();
    LiveLanguage::follow(*l.tabs, words);

    // 5, 6: a tapped group opens its chat, also when the window is narrowed later
    QObject::connect(l.groups, &QListWidget::itemClicked, &window, [layout] { layout->showPage(1); });
    new WidthMonitor(window, [layout](bool compact) { layout->applyMode(compact); });

    // 7
    for (QListWidget* list : {l.groups, l.members})
        QScroller::grabGesture(list->viewport(), QScroller::TouchGesture);
}

}
