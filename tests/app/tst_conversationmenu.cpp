#include "app/conversationmenu.h"
#include "tests/support/modal.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

namespace {
QString stamp(qint64 t)
{
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("MM-dd HH:mm "));
}
}

class TestConversationMenu : public QObject {
    Q_OBJECT
private:
    QMenu* menu(WindowSession& s)
    {
        for (QAction* a : s.window.menuBar()->actions())
            if (a->menu() && a->text() == QStringLiteral("会话"))
                return a->menu();
        return nullptr;
    }
    QAction* entry(QMenu* m, const QString& text)
    {
        for (QAction* a : m->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

private Q_SLOTS:
    void labels_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("label");
        const QString draft60(60, QLatin1Char('d'));
        QTest::newRow("name only") << QJsonObject{} << "Bob";
        QTest::newRow("pinned, unread, muted on one line")
            << QJsonObject{{"pinned", true}, {"unread", 3}, {"muted", true}} << "置顶 · Bob · 3 未读 · 免打扰";
        QTest::newRow("preview without time") << QJsonObject{{"preview", "hi <b>there</b>"}, {"time", 0}}
                                              << "Bob\nhi <b>there</b>";
        QTest::newRow("preview with time") << QJsonObject{{"preview", "hi"}, {"time", 1700000000}}
                                           << QString("Bob\n" + stamp(1700000000) + "hi");
        QTest::newRow("draft cut to 50 code units replaces the preview")
            << QJsonObject{{"preview", "hi"}, {"draft", QString("  " + draft60 + " ")}, {"time", 1700000000}}
            << QString("Bob\n" + stamp(1700000000) + "草稿 · " + QString(50, QLatin1Char('d')));
        QTest::newRow("draft simplified") << QJsonObject{{"draft", " a \n\n b "}} << "Bob\n草稿 · a b";
        QTest::newRow("blank draft shows the preview") << QJsonObject{{"preview", "hi"}, {"draft", " \n\t "}}
                                                       << "Bob\nhi";
        QTest::newRow("fields of another type read as absent")
            << QJsonObject{{"pinned", "yes"}, {"unread", "4"}, {"preview", 5}} << "Bob";
    }
    void labels()
    {
        QFETCH(QJsonObject, row);
        QTEST(conversationLabel(row, QStringLiteral("Bob")), "label");
    }

    void menuFollowsTheSessionAndTheOpenConversation()
    {
        WindowSession s;
        QMenu* m = menu(s);
        QVERIFY(m);
        QStringList names;
        for (QAction* a : m->actions())
            if (!a->isSeparator())
                names.append(a->objectName());
        QCOMPARE(names, (QStringList{"selfConversation", "searchHistory", "", "systemMessageNotifications",
                                     "conversation_pinned", "conversation_muted", "conversation_readReceipts",
                                     "conversation_typing", "markUnread", ""}));
        QVERIFY(!m->menuAction()->isEnabled());
        QVERIFY(s.ready());
        QVERIFY(m->menuAction()->isEnabled());
        QVERIFY(s.find<QAction>("systemMessageNotifications")->isChecked());

        const QList<QAction*> all = m->actions();
        QList<QAction*> entries;
        for (QAction* a : all)
            if (!a->isSeparator())
                entries.append(a);
        Q_EMIT m->aboutToShow();
        for (int i = 0; i < entries.size(); ++i)
            QVERIFY2(entries.at(i)->isEnabled() == (i < 4), qPrintable(QString::number(i + 1)));

        auto* list = s.find<QListWidget>("friendList");
        auto* item = new QListWidgetItem(QStringLiteral("bob"), list);
        item->setData(Qt::UserRole, s.pair.bob.uid);
        list->setCurrentItem(item);
        QVERIFY(s.client.setConversationOption(false, s.pair.bob.uid, "pinned", true));
        Q_EMIT m->aboutToShow();
        for (QAction* a : entries)
            QVERIFY(a->isEnabled());
        QVERIFY(s.find<QAction>("conversation_pinned")->isChecked());
        QVERIFY(!s.find<QAction>("conversation_muted")->isChecked());

        s.find<QAction>("conversation_muted")->trigger();
        QCOMPARE(s.client.conversationOptions(false, s.pair.bob.uid).value("muted"), QJsonValue(true));
        s.find<QAction>("markUnread")->trigger();
        QCOMPARE(s.client.conversationOptions(false, s.pair.bob.uid).value("manualUnread"), QJsonValue(true));

        // A stored choice no entry offers preselects "keep".
        QVERIFY(s.client.setConversationOption(false, s.pair.bob.uid, "expireSeconds", 120));
        QString preselected;
        QStringList offered;
        whenModal<QInputDialog>([&](QInputDialog* d) {
            preselected = d->textValue();
            offered = d->comboBoxItems();
            d->accept();
        });
        entry(m, QStringLiteral("定时消失…"))->trigger();
        QCOMPARE(preselected, QStringLiteral("保留消息"));
        QCOMPARE(offered, (QStringList{"保留消息", "1 分钟", "1 小时", "1 天", "7 天"}));
        QCOMPARE(s.client.conversationOptions(false, s.pair.bob.uid).value("expireSeconds").toInt(), 0);

        s.client.setNotificationPreferences(true, true);
        s.find<QAction>("systemMessageNotifications")->trigger();
        QVERIFY(!s.client.notificationsEnabled());
        QVERIFY(s.client.notificationsQuiet());
        QVERIFY(!s.find<QAction>("systemMessageNotifications")->isChecked());

        s.client.logout();
        QVERIFY(!m->menuAction()->isEnabled());
        QVERIFY(!s.find<QAction>("systemMessageNotifications")->isChecked());
    }

    void notificationPreferencesDefaultAndPersist()
    {
        WindowSession s;
        QVERIFY(s.client.notificationsEnabled());
        QVERIFY(!s.client.notificationsQuiet());
        s.client.setNotificationPreferences(false, true); // signed out: ignored
        QVERIFY(s.client.notificationsEnabled());
        QVERIFY(s.ready());
        QSignalSpy changed(&s.client, &ChatClient::changed);
        s.client.setNotificationPreferences(false, true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(s.client.accountStore().value("notificationsEnabled"), QJsonValue(false));
        QCOMPARE(s.client.accountStore().value("notificationsQuiet"), QJsonValue(true));
        s.client.setNotificationPreferences(false, true);
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_MAIN(TestConversationMenu)
#include "tst_conversationmenu.moc"
