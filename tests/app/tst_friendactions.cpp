#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "tests/support/modal.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

namespace {

QJsonObject friendRow(ChatClient& client, const QString& uid)
{
    for (const QJsonValue& v : client.friends())
        if (v.toObject().value(QStringLiteral("uid")).toString() == uid)
            return v.toObject();
    return {};
}

}

// The friend menu's remark and delete actions, driven through their dialogs, change the server's
// lists; the window shows the change once the contacts are read again.
class TestFriendActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void remarkAndDelete()
    {
        WindowSession s;
        QVERIFY(s.ready());
        const QString bob = s.pair.bob.uid;
        QListWidgetItem* item = s.row(bob);
        QVERIFY(item);
        s.find<QListWidget>("friendList")->setCurrentItem(item);

        answerInput(QStringLiteral("老王"));
        s.find<QAction>("setFriendRemark")->trigger();
        QTRY_COMPARE(friendRow(s.client, bob).value(QStringLiteral("remark")).toString(), QStringLiteral("老王"));
        QTRY_VERIFY(s.row(bob) && s.row(bob)->text().contains(QStringLiteral("老王")));
        // The reload of the contacts in between does not close the open chat.
        QCOMPARE(s.window.selectedUid(), bob);

        // An empty remark clears it: the list falls back to the user name.
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(bob));
        answerInput(QStringLiteral(""));
        s.find<QAction>("setFriendRemark")->trigger();
        QTRY_COMPARE(friendRow(s.client, bob).value(QStringLiteral("remark")), QJsonValue(QString()));
        QTRY_VERIFY(s.row(bob) && s.row(bob)->text().contains(QStringLiteral("bob")));

        s.find<QListWidget>("friendList")->setCurrentItem(s.row(bob));
        whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        s.find<QAction>("deleteFriend")->trigger();
        QTRY_VERIFY(s.access.contactsLoaded() && s.client.friends().isEmpty());
        QTRY_VERIFY(!s.row(bob));
        QVERIFY(FriendPair::sync(s.pair.bob));
        QVERIFY(s.pair.bob.client.friends().isEmpty());
    }
};

QTEST_MAIN(TestFriendActions)
#include "tst_friendactions.moc"
