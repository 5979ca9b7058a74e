#include "app/compact.h"

#include "app/mainwindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScroller>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace Compact {

namespace {

// What the main window's layout switches, looked up once at installation.
struct MainLayout {
    MainWindow* window = nullptr;
    QListWidget* list = nullptr;
    QWidget* sessions = nullptr;
    QWidget* chat = nullptr;
    QWidget* navRail = nullptr;
    QToolButton* friendActions = nullptr;
    QPushButton* verifyKeys = nullptr;
    QPushButton* blockFriend = nullptr;
    QPushButton* back = nullptr;
    QToolButton* more = nullptr;
    QList<QAction*> mirrors;
    QList<QPushButton*> topBar;
    QList<QAction*> topBarEntries;
    int sessionsMaxWidth = QWIDGETSIZE_MAX;
    std::function<void(bool)> reading;
    QStackedWidget* settings = nullptr;

    // The settings page takes the place of both panels and has its own way back to them; this
    // button would only hide the chat panel behind it.
    void showBack()
    {
        const bool onSettings = settings && settings->currentIndex() != 0;
        back->setVisible(window->property("compactWidth").toBool() && window->property("compactChat").toBool()
                         && !onSettings);
    }

    // The settings page is built after the layout; its stack is watched from the first decision on.
    void watchSettings(const std::shared_ptr<MainLayout>& self)
    {
        if (settings)
            return;
        settings = child<QStackedWidget>(*window, "settingsStack");
        if (settings)
            QObject::connect(settings, &QStackedWidget::currentChanged, window, [self] { self->showBack(); });
    }

    // Only ever one panel in the compact layout; the wide layout shows both and ignores this.
    void showPanel(bool want)
    {
        if (!window->property("compactWidth").toBool())
            return;
        const bool showChat = want && list->currentItem();
        window->setProperty("compactChat", showChat);
        sessions->setVisible(!showChat);
        chat->setVisible(showChat);
        showBack();
        reading(showChat);
    }

    void applyMode(bool compact)
    {
        window->setProperty("compactWidth", compact);
        navRail->setVisible(!compact);
        window->menuBar()->setVisible(!compact);
        for (QAction* mirror : std::as_const(mirrors))
            mirror->setVisible(compact);
        const bool headerButtons = !compact && !friendActions->isHidden();
        verifyKeys->setVisible(headerButtons);
        blockFriend->setVisible(headerButtons);
        more->setVisible(compact);
        for (QPushButton* button : std::as_const(topBar))
            button->setVisible(!compact);
        if (compact) {
            sessions->setMaximumWidth(QWIDGETSIZE_MAX);
            showPanel(window->property("compactChat").toBool());
            return;
        }
        sessions->setMaximumWidth(sessionsMaxWidth);
        sessions->show();
        chat->show();
        back->hide();
        reading(true);
    }

    // Menus that reached the menu bar after installation, such as the update menu.
    void addLaterMenus(QMenu& menu) const
    {
        for (QAction* action : window->menuBar()->actions()) {
            QMenu* barMenu = action->menu();
            if (barMenu && !menu.actions().contains(barMenu->menuAction()))
                menu.addMenu(barMenu);
        }
    }
};

QAction* clickingEntry(QMenu& menu, QPushButton& button)
{
    QAction* entry = menu.addAction(button.text());
    QObject::connect(entry, &QAction::triggered, &button, [&button] { button.click(); });
    return entry;
}

} // namespace

void install(MainWindow& window, std::function<void(bool)> reading)
{
    auto layout = std::make_shared<MainLayout>();
    MainLayout& l = *layout;
    l.window = &window;
    l.reading = std::move(reading);

    // 1: a narrow window may be narrower than its panels would like; long names do not widen it
    window.centralWidget()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    l.list = child<QListWidget>(window, "friendList");
    l.sessions = child<QWidget>(window, "sessionPanel");
    l.chat = child<QWidget>(window, "chatPanel");
    for (const char* name : {"friendInformation", "username"})
        child<QLabel>(window, name)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // 2: the chat header's buttons, mirrored into the friend menu for the compact layout
    l.friendActions = child<QToolButton>(window, "friendActions");
    l.verifyKeys = child<QPushButton>(window, "verifyKeysButton");
    l.blockFriend = child<QPushButton>(window, "blockFriendButton");
    for (QPushButton* button : {l.verifyKeys, l.blockFriend})
        l.mirrors.append(clickingEntry(*l.friendActions->menu(), *button));

    // 3
    l.navRail = child<QWidget>(window, "navRail");
    auto* brand = window.findChild<QHBoxLayout*>(QStringLiteral("brandLayout"));
    l.back = new QPushButton(QObject::tr("返回"), brand->parentWidget());
    l.back->setObjectName(QStringLiteral("backToSessions"));
    brand->insertWidget(0, l.back);
    l.back->hide();
    l.more = new QToolButton(brand->parentWidget());
    l.more->setObjectName(QStringLiteral("phoneMenu"));
    l.more->setText(QObject::tr("更多"));
    l.more->setPopupMode(QToolButton::InstantPopup);
    l.more->setMenu(new QMenu(l.more));
    brand->addWidget(l.more);
    l.more->hide();
    QMenu& more = *l.more->menu();

    // 4, 5
    for (QAction* action : window.menuBar()->actions())
        if (QMenu* barMenu = action->menu())
            more.addMenu(barMenu);
    QObject::connect(&more, &QMenu::aboutToShow, &window, [layout, &more] { layout->addLaterMenus(more); });

    // 6: entries follow their buttons' current text and state each time the menu opens
    for (const char* name : {"groupsButton", "blockedButton", "copyUidButton", "loginRequestsButton", "logoutButton"}) {
        QPushButton* button = child<QPushButton>(window, name);
        l.topBar.append(button);
        l.topBarEntries.append(clickingEntry(more, *button));
    }
    QObject::connect(&more, &QMenu::aboutToShow, &window, [layout] {
        for (qsizetype i = 0; i < layout->topBar.size(); ++i) {
            layout->topBarEntries.at(i)->setText(layout->topBar.at(i)->text());
            layout->topBarEntries.at(i)->setEnabled(layout->topBar.at(i)->isEnabled());
        }
    });

    // 7
    const auto chat = [layout] { layout->showPanel(true); };
    QObject::connect(&window, &MainWindow::conversationOpened, &window, chat);
    QObject::connect(l.list, &QListWidget::itemClicked, &window, chat);
    QObject::connect(l.back, &QPushButton::clicked, &window, [layout] {
        // The list has no text field of its own: an on-screen keyboard would only cover it.
        QGuiApplication::inputMethod()->hide();
        layout->showPanel(false);
    });
    QObject::connect(l.list, &QListWidget::currentRowChanged, &window, [layout](int row) {
        if (row < 0)
            layout->showPanel(false);
    });

    // 8, 9
    l.sessionsMaxWidth = l.sessions->maximumWidth();
    new WidthMonitor(window, [layout](bool compact) {
        layout->watchSettings(layout);
        layout->applyMode(compact);
    });

    // 10
    QScroller::grabGesture(l.list->viewport(), QScroller::TouchGesture);
}

}
