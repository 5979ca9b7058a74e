/*
 * Checks how a transfer's JSON row becomes the text shown to the user. A table feeds rows with an
 * error, a status, both or neither to Media::transferLabel and expects source texts while no
 * translator is installed. A separate case installs a translator that prefixes what it is asked
 * for, which tells looked-up texts from those passed through raw, and then removes it.
 */
#include "conversation/transferlabel.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

namespace {

// Another language: every text of ours, marked.
class Marking : public QTranslator {
public:
    // QTranslator counts as empty until a catalog is loaded, and Qt sends no LanguageChange event
    // when an empty one is installed.
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return QStringLiteral("EN ") + QString::fromUtf8(source);
    }
};

}

// The texts come out in the source language until a catalog is installed.
class TestTransferLabel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void labels_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("label");
        // The error is looked at before the status: this row says failed, yet the waiting text is
        // expected and not 失败.
        QTest::newRow("relay_wait over any status") << QJsonObject{{"error", "relay_wait"}, {"status", "failed"}} << "等待发送方和接收方同时在线";
        QTest::newRow("relay_offline") << QJsonObject{{"error", "relay_offline"}, {"status", "paused"}} << "等待发送方和接收方同时在线";
        QTest::newRow("relay_unavailable") << QJsonObject{{"error", "relay_unavailable"}} << "在线转发暂不可用，请检查会话权限。";
        QTest::newRow("relay_requires_upgrade") << QJsonObject{{"error", "relay_requires_upgrade"}} << "服务器需要升级才能在线转发。";
        QTest::newRow("media_resend_required") << QJsonObject{{"error", "media_resend_required"}} << "请重新选择原始图片或视频发送。";
        // The capital R makes the code unknown, so the label falls back to the status.
        QTest::newRow("error codes match exactly") << QJsonObject{{"error", "Relay_wait"}, {"status", "failed"}} << "失败";
        QTest::newRow("another error: the status") << QJsonObject{{"error", "integrity"}, {"status", "failed"}} << "失败";
        QTest::newRow("queued") << QJsonObject{{"status", "queued"}} << "排队中";
        QTest::newRow("active") << QJsonObject{{"status", "active"}} << "传输中";
        QTest::newRow("complete") << QJsonObject{{"status", "complete"}} << "已完成";
        QTest::newRow("paused") << QJsonObject{{"status", "paused"}} << "已暂停";
        QTest::newRow("cancelled") << QJsonObject{{"status", "cancelled"}} << "已取消";
        QTest::newRow("a future status as it stands") << QJsonObject{{"status", "verifying"}} << "verifying";
        QTest::newRow("nothing") << QJsonObject{} << "";
    }
    void labels()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, label);
        QCOMPARE(Media::transferLabel(row), label);
    }

    // After a language change, texts already shown once follow it, and back again.
    void languageSwitch()
    {
        // Shown once before the translator is installed, so a text cached on first use would fail
        // the checks that follow.
        QCOMPARE(Media::transferState("paused"), QStringLiteral("已暂停"));
        Marking other;
        QCoreApplication::installTranslator(&other);
        QCOMPARE(Media::transferLabel({{"error", "relay_wait"}}), QStringLiteral("EN 等待发送方和接收方同时在线"));
        QCOMPARE(Media::transferLabel({{"status", "paused"}}), QStringLiteral("EN 已暂停"));
        QCOMPARE(Media::transferLabel({{"status", "failed"}}), QStringLiteral("EN 失败"));
        // No prefix here: an unknown status does not go through translation.
        QCOMPARE(Media::transferLabel({{"status", "verifying"}}), QStringLiteral("verifying"));
        QCoreApplication::removeTranslator(&other);
        QCOMPARE(Media::transferState("paused"), QStringLiteral("已暂停"));
    }
};

QTEST_GUILESS_MAIN(TestTransferLabel)
#include "tst_transferlabel.moc"
