/*
 * Checks that Pairing::qrImage and Pairing::decodeImage undo each other, and that both give an
 * empty result for input they refuse. Pictures come from qrImage, or from binaryCode for payloads
 * that qrImage cannot be given or would refuse; sideBySide puts two codes into one picture. A test
 * with a matching _data slot runs once per row of that table.
 */
#include "screens/qrcodes.h"

#include <qrcodegen/qrcodegen.hpp>

#include <QPainter>
#include <QtTest>

#include <vector>

namespace {
const QString kFriendLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

// A code of raw bytes, which the text encoder cannot make (invalid UTF-8, NUL).
QImage binaryCode(const QByteArray& bytes)
{
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeBinary(data, qrcodegen::QrCode::Ecc::MEDIUM);
    // Four light modules on each side, the margin a scanner needs to find the code.
    const int side = code.getSize() + 8;
    // Aims at about 300 pixels: 21 modules give side 29 and scale 10, so 290 pixels. From side 151
    // on the division gives 1, and the floor of 2 lets the picture grow past 300 instead.
    const int scale = std::max(2, 300 / side);
    QImage image(side * scale, side * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x)
            if (code.getModule(x, y))
                painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    return image;
}

QImage sideBySide(const QImage& left, const QImage& right)
{
    // The 40 white pixels keep the two codes apart; the shorter picture has white below it.
    QImage both(left.width() + right.width() + 40, std::max(left.height(), right.height()), QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width() + 40, 0, right);
    return both;
}
}

class TestQrCodes : public QObject {
    Q_OBJECT
private slots:
    void sizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("module");
        QTest::newRow("empty") << QString() << 0 << 0;
        QTest::newRow("2049 bytes") << QString(2049, u'a') << 0 << 0;
        // 1024 times two bytes plus one is 2049: the limit counts UTF-8 bytes, so a check on the
        // 1025 characters would let this through.
        QTest::newRow("2049 bytes in 1025 characters") << QString(1024, QChar(0x00e9)) + u'a' << 0 << 0;
        // Version 1: 21 modules of 10 pixels and a 4-module margin.
        QTest::newRow("version 1") << QStringLiteral("zendra") << 290 << 10;
        // The longest accepted text. Width 0 beside a module size means that the width is not
        // checked.
        QTest::newRow("2048 bytes") << QString(2048, u'a') << 0 << 2;
        // By the arithmetic in binaryCode, version 19 has 93 modules, 101 with the margin, and 300
        // / 101 gives 2; version 18 with 97 would still give 3.
        QTest::newRow("version 19 and up") << QString(600, u'a') << 0 << 2;
    }
    void sizes()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, module);
        const QImage image = Pairing::qrImage(text);
        // Module size 0 marks the rows that must be refused.
        if (module == 0) {
            QVERIFY(image.isNull());
            return;
        }
        QVERIFY(!image.isNull());
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(image.width(), image.height());
        if (width)
            QCOMPARE(image.width(), width);
        QCOMPARE(image.width() % module, 0);
        // The quiet zone is white and the first finder pattern starts right after it.
        const int margin = 4 * module;
        for (int i = 0; i < margin; ++i) {
            // Row and column margin + 1 run through the finder pattern, so a margin that is too
            // narrow shows up as black here.
            QCOMPARE(image.pixel(i, margin + 1), qRgb(255, 255, 255));
            QCOMPARE(image.pixel(margin + 1, i), qRgb(255, 255, 255));
        }
        // For version 1 these are pixels (40, 40) and (49, 49), opposite corners of one black
        // module.
        QCOMPARE(image.pixel(margin, margin), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(margin + module - 1, margin + module - 1), qRgb(0, 0, 0));
        QCOMPARE(Pairing::decodeImage(image), text);
    }

    void roundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shape");
        const QString pairing = QStringLiteral("zendra://device-pair?v=1&uid=100000000042&key=Pn8M%2B%2BGpXdLG8g");
        QTest::newRow("friend link") << kFriendLink << "plain";
        QTest::newRow("pairing link") << pairing << "plain";
        QTest::newRow("verify link")
            << QStringLiteral("zendra://verify?v=1&origin=chat.example.org:443&uid=100000000042&key=4OHi4-Tl5ufo")
            << "plain";
        // zbar turns UTF-8 into mojibake unless asked for the bytes.
        QTest::newRow("Chinese and an emoji") << QStringLiteral("你好，朋友 \U0001F600") << "plain";
        QTest::newRow("mirrored") << kFriendLink << "mirrored";
        QTest::newRow("in a 4000 x 3000 photo") << kFriendLink << "photo";
    }
    void roundTrips()
    {
        QFETCH(QString, text);
        QFETCH(QString, shape);
        QImage image = Pairing::qrImage(text);
        if (shape == "mirrored") {
            image = image.mirrored(true, false);
        } else if (shape == "photo") {
            QImage photo(4000, 3000, QImage::Format_RGB32);
            photo.fill(QColor(200, 190, 170));
            QPainter painter(&photo);
            painter.drawImage(QRect(1200, 600, 1600, 1600), image);
            image = photo;
        }
        QCOMPARE(Pairing::decodeImage(image), text);
    }

    void skipsUnacceptablePayloads_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("not UTF-8") << QByteArray("zendra://\xff\xfe");
        // The explicit length takes in the NUL; without it the constructor would stop just before
        // that byte.
        QTest::newRow("holds a NUL") << QByteArray("zendra://a\0b", 11);
        // Over the text limit, yet it still fits one code at medium correction, so binaryCode can
        // draw it and decodeImage has to refuse it.
        QTest::newRow("longer than 2048 bytes") << QByteArray(2100, 'x');
    }
    void skipsUnacceptablePayloads()
    {
        QFETCH(QByteArray, bad);
        const QImage good = Pairing::qrImage(kFriendLink);
        // Whichever order the scanner reports them in.
        QCOMPARE(Pairing::decodeImage(sideBySide(binaryCode(bad), good)), kFriendLink);
        QCOMPARE(Pairing::decodeImage(sideBySide(good, binaryCode(bad))), kFriendLink);
        QCOMPARE(Pairing::decodeImage(binaryCode(bad)), QString());
    }

    void nothingToFind()
    {
        // QCOMPARE takes a null and an empty QString as equal, so either passes.
        QCOMPARE(Pairing::decodeImage(QImage()), QString());
        QImage blank(640, 480, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(Pairing::decodeImage(blank), QString());
    }
};

QTEST_MAIN(TestQrCodes)
#include "tst_qrcodes.moc"
