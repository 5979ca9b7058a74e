/*
 * Seals JSON bodies into encrypted boxes, opens them again and checks what is accepted, dropped or
 * refused. Three key pairs are made once, before the tests run, and shared by them: a sender, a
 * recipient and a stranger. The largest table patches a matching body and envelope; its test seals
 * the body, puts the box into the envelope, and compares the record that openBox returns. A
 * refusal shows up as an empty object. Smaller tests cover the box layout, key sizes, pinned keys
 * and the base64 decoders beneath it all.
 */
#include "core/base64.h"
#include "core/messagebox.h"

#include "tests/support/manifests.h"

#include <QtTest>

#include <sodium.h>

using Manifests::base64Of;
using Manifests::blobId;

namespace {

// Raw key bytes, 32 in each array, as libsodium's crypto_box expects them.
struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair makeKeys()
{
    // The arrays need their full size before the call, because crypto_box_keypair writes 32 bytes
    // through each pointer and cannot grow them. It fills both, so they can start uninitialized.
    KeyPair keys{QByteArray(32, Qt::Uninitialized), QByteArray(32, Qt::Uninitialized)};
    crypto_box_keypair(MessageBox::bytes(keys.publicKey), MessageBox::bytes(keys.secretKey));
    return keys;
}

// Patches first and drops afterwards, so a key named in both ends up absent. The base is taken by
// value and the caller's object stays as it was. Nested objects are replaced whole, not merged.
QJsonObject merged(QJsonObject base, const QJsonObject& patch, const QStringList& drop = {})
{
    for (auto it = patch.begin(); it != patch.end(); ++it)
        base.insert(it.key(), it.value());
    for (const QString& key : drop)
        base.remove(key);
    return base;
}

// QJsonObject keeps its keys sorted, so equal objects give equal text whatever order they were
// built in, and a failed comparison prints both sides in readable form.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject manifest()
{
    return Manifests::valid();
}

QJsonObject baseBody()
{
    return {{"v", 1}, {"from", "alice"}, {"to", "bob"}, {"id", "m1"}, {"text", "hi"}};
}

// Repeats the from, to and id of baseBody(), so the two agree until a row changes one of them.
QJsonObject baseEnvelope()
{
    return {{"from", "alice"}, {"to", "bob"}, {"id", "m1"}};
}

// Meant to be merged over baseBody(), where its text replaces "hi" and the other four members are
// added.
QJsonObject reaction()
{
    return {{"kind", "reaction"}, {"targetFrom", "bob"}, {"targetId", "m0"}, {"add", true}, {"text", "ok"}};
}

// The result expected from openBox when it turns a message down as a whole, as opposed to leaving
// out a single member.
const QJsonObject refused;

// Seals raw bytes the way seal() does, for boxes seal() would never produce.
QString sealRaw(const QByteArray& plain, const KeyPair& to, const KeyPair& from)
{
    // The 40 extra bytes are a 24-byte nonce followed by a 16-byte authentication tag; the
    // ciphertext comes last and is as long as the plaintext.
    QByteArray out(plain.size() + 40, Qt::Uninitialized);
    // The nonce has to be in place before the next call, which reads it from the start of out
    // while writing tag and ciphertext from offset 24 onwards.
    randombytes_buf(MessageBox::bytes(out), 24);
    if (crypto_box_easy(MessageBox::bytes(out) + 24, MessageBox::bytes(plain), quint64(plain.size()),
                        MessageBox::bytes(out), MessageBox::bytes(to.publicKey), MessageBox::bytes(from.secretKey))
        != 0)
        return {};
    return QString::fromLatin1(out.toBase64());
}

// Inverts the lowest bit of one decoded byte, so the result always differs from the input yet
// stays well-formed base64. A negative index counts from the end: -1 picks the last byte.
QString flipByte(const QString& box, int index)
{
    QByteArray raw = QByteArray::fromBase64(box.toLatin1());
    raw[index < 0 ? raw.size() + index : index] ^= 0x01;
    return QString::fromLatin1(raw.toBase64());
}

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT

    KeyPair sender;
    KeyPair recipient;
    // A valid pair that is neither sender nor recipient, so a failure with it comes from the wrong
    // key and not from a malformed one.
    KeyPair stranger;

private Q_SLOTS:
    // Qt Test runs this before the other tests and their data functions, which is why
    // openRelayRefuses_data can already seal with these keys.
    void initTestCase()
    {
        // sodium_init returns 0 the first time, 1 if the library was already initialized and -1 on
        // failure, so both non-negative results are fine.
        QVERIFY(sodium_init() >= 0);
        sender = makeKeys();
        recipient = makeKeys();
        stranger = makeKeys();
    }

    void roundTrip()
    {
        const QJsonObject object{{"text", QStringLiteral("你好, 世界 👋")},
                                 {"nested", QJsonObject{{"list", QJsonArray{1, "two", false}}}}};
        const QString box = MessageBox::seal(object, recipient.publicKey, sender.secretKey);
        QVERIFY(!box.isEmpty());
        // openRelay hands back the object as it was sealed; there is no envelope to compare it
        // with, unlike in openBox.
        QCOMPARE(MessageBox::openRelay(box, sender.publicKey, recipient.secretKey), object);
        // Fresh nonce every time: the same object never gives the same box twice.
        QVERIFY(MessageBox::seal(object, recipient.publicKey, sender.secretKey) != box);
        // Only the addressed device, and only with the real sender's key.
        QCOMPARE(MessageBox::openRelay(box, sender.publicKey, stranger.secretKey), QJsonObject());
        QCOMPARE(MessageBox::openRelay(box, stranger.publicKey, recipient.secretKey), QJsonObject());
    }

    void sealedLayout()
    {
        const QString empty = MessageBox::seal({}, recipient.publicKey, sender.secretKey);
        QCOMPARE(QByteArray::fromBase64(empty.toLatin1()).size(), 42); // "{}" + nonce + tag
        // An empty object opens to an empty object, which is the same value a refusal gives.
        QCOMPARE(MessageBox::openRelay(empty, sender.publicKey, recipient.secretKey), QJsonObject());
        const QString one = MessageBox::seal({{"a", 1}}, recipient.publicKey, sender.secretKey);
        // The JSON is 7 bytes, so the box is 47: the plaintext is written compactly and gets no
        // padding.
        QCOMPARE(QByteArray::fromBase64(one.toLatin1()).size(), qsizetype(QByteArray(R"({"a":1})").size() + 40));
    }

    void sealRefusesBadKeys_data()
    {
        QTest::addColumn<QByteArray>("recipientKey");
        QTest::addColumn<QByteArray>("senderKey");
        // libsodium takes keys as bare pointers without a length, so the size has to be checked
        // before the call. The first two rows are off by one byte in one key while the other key
        // has the right size.
        QTest::newRow("recipient key of 31 bytes") << QByteArray(31, 'k') << QByteArray(32, 's');
        QTest::newRow("sender key of 33 bytes") << QByteArray(32, 'k') << QByteArray(33, 's');
        QTest::newRow("no keys") << QByteArray() << QByteArray();
    }

    void sealRefusesBadKeys()
    {
        QFETCH(QByteArray, recipientKey);
        QFETCH(QByteArray, senderKey);
        QCOMPARE(MessageBox::seal({{"a", 1}}, recipientKey, senderKey), QString());
    }

    void openRelayRefuses_data()
    {
        QTest::addColumn<QString>("box");
        const QString good = MessageBox::seal({{"text", "hello"}}, recipient.publicKey, sender.secretKey);
        // Byte 3 lies in the nonce (0 to 23), byte 30 in the tag (24 to 39) and the last byte in
        // the ciphertext, so each part of the box is altered once.
        QTest::newRow("nonce changed") << flipByte(good, 3);
        QTest::newRow("tag changed") << flipByte(good, 30);
        QTest::newRow("ciphertext changed") << flipByte(good, -1);
        QTest::newRow("truncated")
            << QString::fromLatin1(QByteArray::fromBase64(good.toLatin1()).chopped(1).toBase64());
        // Eight characters are two complete base64 groups, so a decoder that skips line breaks
        // would recover the original box and open it.
        QTest::newRow("line break inside") << good.left(8) + QLatin1Char('\n') + good.mid(8);
        // A random box may contain neither + nor /, in which case the replacements change nothing;
        // the appended characters make sure the other alphabet is present.
        QTest::newRow("url-safe alphabet") << QString(good).replace(QLatin1Char('+'), QLatin1Char('-'))
                                                  .replace(QLatin1Char('/'), QLatin1Char('_'))
                                                  .append(QStringLiteral("-_"));
        // This box and the next two decrypt correctly, so it is their content that gets them
        // refused: no bytes at all, a JSON array instead of an object, and text that is not JSON.
        QTest::newRow("authentic but no plaintext") << sealRaw(QByteArray(), recipient, sender);
        QTest::newRow("array inside") << sealRaw("[1,2]", recipient, sender);
        QTest::newRow("not json inside") << sealRaw("hello", recipient, sender);
        QTest::newRow("empty") << QString();
    }

    void openRelayRefuses()
    {
        QFETCH(QString, box);
        QCOMPARE(MessageBox::openRelay(box, sender.publicKey, recipient.secretKey), QJsonObject());
        QCOMPARE(MessageBox::openBox(merged(baseEnvelope(), {{"box", box}}), sender.publicKey, recipient.secretKey),
                 QJsonObject());
    }

    void openRelayRefusesShortKeys()
    {
        const QString box = MessageBox::seal({{"a", 1}}, recipient.publicKey, sender.secretKey);
        QCOMPARE(MessageBox::openRelay(box, sender.publicKey.left(31), recipient.secretKey), QJsonObject());
        QCOMPARE(MessageBox::openRelay(box, sender.publicKey, recipient.secretKey + "x"), QJsonObject());
    }

    void openBox_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QJsonObject>("envelope");
        QTest::addColumn<QJsonObject>("expected");

        const QJsonObject body = baseBody();
        const QJsonObject env = baseEnvelope();
        const QJsonObject plain = baseBody();
        // The typed parameters turn braced lists and merged results into QJsonObject, matching the
        // three columns and their order.
        auto row = [](const char* name, const QJsonObject& b, const QJsonObject& e, const QJsonObject& x) {
            QTest::newRow(name) << b << e << x;
        };

        row("plain message", body, env, plain);
        // Empty text is a valid message; only a missing text or one of another type is refused.
        row("empty text", merged(body, {{"text", ""}}), env, merged(plain, {{"text", ""}}));

        // Addressing and format.
        row("other sender", merged(body, {{"from", "mallory"}}), env, refused);
        // The number 5 and the string "5" do not match, so values are compared without converting
        // their type.
        row("sender as number", merged(body, {{"from", 5}}), merged(env, {{"from", "5"}}), refused);
        row("recipient missing", merged(body, {}, {"to"}), env, refused);
        row("other id", body, merged(env, {{"id", "m2"}}), refused);
        row("envelope without id", body, merged(env, {}, {"id"}), refused);
        // Agreement by absence is not enough for the id, while the device members further down may
        // be missing on both sides.
        row("id absent on both sides", merged(body, {}, {"id"}), merged(env, {}, {"id"}), refused);
        row("version 2", merged(body, {{"v", 2}}), env, refused);
        row("version as text", merged(body, {{"v", "1"}}), env, refused);
        row("no version", merged(body, {}, {"v"}), env, refused);
        row("no text", merged(body, {}, {"text"}), env, refused);
        row("text not a string", merged(body, {{"text", 5}}), env, refused);

        // Device binding: present on both sides and equal, or absent on both.
        const QJsonObject devices{{"fromDevice", base64Of(32)}, {"toDevice", "dev-b"}, {"recipientUid", "bob"}};
        // The device members are compared and then left out of the record, so the plain message is
        // expected here. The group members below are kept.
        row("devices bound", merged(body, devices), merged(env, devices), plain);
        row("fromDevice only in body", merged(body, {{"fromDevice", "dev-a"}}), env, refused);
        row("fromDevice only in envelope", body, merged(env, {{"fromDevice", "dev-a"}}), refused);
        row("toDevice differs", merged(body, devices), merged(env, merged(devices, {{"toDevice", "dev-c"}})),
            refused);
        // A null in the body still counts as present, so it does not match an envelope that lacks
        // the member.
        row("recipientUid null", merged(body, {{"recipientUid", QJsonValue::Null}}), env, refused);

        // Group binding.
        const QJsonObject group{{"gid", "g1"}, {"epoch", 3}};
        row("group bound", merged(body, group), merged(env, group), merged(plain, group));
        row("epoch as text", merged(body, {{"gid", "g1"}, {"epoch", "3"}}), merged(env, group), refused);
        row("gid only in body", merged(body, {{"gid", "g1"}}), env, refused);
        row("body without group", body, merged(env, group), refused);
        row("other epoch", merged(body, group), merged(env, {{"gid", "g1"}, {"epoch", 4}}), refused);

        // Kind.
        const QJsonObject note{{"expectedKind", "friend_note"}};
        // A friend note passes only if the envelope carries expectedKind for it, and with
        // expectedKind set, an ordinary message or a reaction is refused in turn.
        row("friend note unasked", merged(body, {{"kind", "friend_note"}}), env, refused);
        row("friend note asked", merged(body, {{"kind", "friend_note"}}), merged(env, note),
            merged(plain, {{"kind", "friend_note"}}));
        row("asked note missing", body, merged(env, note), refused);
        row("reaction where note asked", merged(body, reaction()), merged(env, note), refused);
        row("unknown kind", merged(body, {{"kind", "status"}}), env, refused);
        row("kind null", merged(body, {{"kind", QJsonValue::Null}}), env, refused);

        // Reactions.
        row("reaction", merged(body, reaction()), env, merged(plain, reaction()));
        row("reaction add as text", merged(body, merged(reaction(), {{"add", "true"}})), env, refused);
        row("reaction target id as number", merged(body, merged(reaction(), {{"targetId", 7}})), env, refused);
        row("reaction without target", merged(body, reaction(), {"targetFrom"}), env, refused);
        // The euro sign takes 3 bytes in UTF-8, so ten of them and "ab" make 32 bytes, which is
        // still accepted. Eleven make 33 and are refused, although they are only 11 characters
        // against 12: the limit counts bytes.
        const QString euro10 = QString(10, QChar(0x20AC));
        const QJsonObject bytes32{{"text", QString(euro10 + QStringLiteral("ab"))}};
        row("reaction text of 32 bytes", merged(body, merged(reaction(), bytes32)), env,
            merged(plain, merged(reaction(), bytes32)));
        row("reaction text of 33 bytes", merged(body, merged(reaction(), {{"text", QString(euro10 + QChar(0x20AC))}})),
            env, refused);

        // Author recovery key: kept only when it is one.
        const QString recovery = base64Of(32);
        row("author recovery kept", merged(body, {{"authorRecovery", recovery}}), env,
            merged(plain, {{"authorRecovery", recovery}}));
        // A bad recovery key costs only that member; the message itself is still delivered.
        row("author recovery of 31 bytes", merged(body, {{"authorRecovery", base64Of(31)}}), env, plain);
        row("author recovery not base64", merged(body, {{"authorRecovery", QString("!" + recovery)}}), env, plain);
        row("author recovery as number", merged(body, {{"authorRecovery", 32}}), env, plain);

        // Attachments.
        const QJsonObject withFile = merged(body, {{"attachment", manifest()}});
        const QJsonObject blob{{"blob", blobId()}};
        // The body holds no type; openBox adds "file" once the attachment is accepted.
        const QJsonObject opened = merged(plain, {{"attachment", manifest()}, {"type", "file"}});
        row("attachment", withFile, merged(env, blob), opened);
        // The expiry is taken from the envelope. A blobExpires inside the body is ignored, as the
        // last row of this table shows.
        row("attachment with expiry", withFile, merged(env, {{"blob", blobId()}, {"blobExpires", 1234}}),
            merged(opened, {{"blobExpires", 1234}}));
        // With the blob gone, the attachment, its type and its expiry all disappear from the
        // record, but the text remains.
        row("attachment deleted on server", withFile,
            merged(env, {{"blob", blobId()}, {"blobDeleted", true}, {"blobExpires", 1234}}), plain);
        row("blob without attachment", body, merged(env, blob), refused);
        row("attachment without blob", withFile, env, refused);
        row("attachment for another blob", withFile, merged(env, {{"blob", QString(32, QLatin1Char('f'))}}),
            refused);
        row("attachment not an object", merged(body, {{"attachment", blobId()}}), merged(env, blob), refused);
        row("invalid attachment", merged(body, {{"attachment", merged(manifest(), {{"name", "../x"}})}}),
            merged(env, blob), refused);
        // The manifest is checked before the deleted flag drops it, so a size of -1 refuses the
        // message even though the attachment would not have been kept.
        row("deleted blob still checked", merged(body, {{"attachment", merged(manifest(), {{"size", -1}})}}),
            merged(env, {{"blob", blobId()}, {"blobDeleted", true}}), refused);
        row("attachment on a reaction", merged(withFile, reaction()), merged(env, blob), refused);

        // Disappearing time.
        const QJsonObject disappears{{"disappears", 1760000300}};
        row("disappears bound", merged(body, disappears), merged(env, disappears), merged(plain, disappears));
        row("disappears only in body", merged(body, disappears), env, refused);
        row("disappears only in envelope", body, merged(env, disappears), refused);
        row("disappears differs", merged(body, disappears), merged(env, {{"disappears", 1760000301}}), refused);

        // Mentions.
        const QJsonObject mixed{{"mentions", QJsonArray{"a", 7, "*", "b"}}};
        // The number 7 is dropped in each of these rows, while "*" survives only if mentionAll in
        // the envelope is the boolean true.
        row("mentions without mentionAll", merged(body, mixed), env,
            merged(plain, {{"mentions", QJsonArray{"a", "b"}}}));
        row("mentions with mentionAll", merged(body, mixed), merged(env, {{"mentionAll", true}}),
            merged(plain, {{"mentions", QJsonArray{"a", "*", "b"}}}));
        row("mentionAll as text", merged(body, mixed), merged(env, {{"mentionAll", "true"}}),
            merged(plain, {{"mentions", QJsonArray{"a", "b"}}}));
        // Filtering can leave an empty array, which stays in the record; a mentions value that is
        // not an array is left out entirely.
        row("no mentions left", merged(body, {{"mentions", QJsonArray{"*"}}}), env,
            merged(plain, {{"mentions", QJsonArray{}}}));
        row("mentions not an array", merged(body, {{"mentions", "a"}}), env, plain);

        // Quotes.
        const QJsonObject quote{{"quoteFrom", "bob"}, {"quoteId", "m0"}};
        row("quote", merged(body, quote), env, merged(plain, quote));
        // A quote is kept only when both members are strings. Otherwise both go and the message
        // stays, so half a quote never reaches the record.
        row("half a quote", merged(body, {{"quoteFrom", "bob"}}), env, plain);
        row("quote id as number", merged(body, {{"quoteFrom", "bob"}, {"quoteId", 9}}), env, plain);

        // Nothing outside the known members reaches the record, however it is named.
        row("foreign members dropped",
            merged(body, {{"status", "read"}, {"seq", 99}, {"arrival", 5}, {"type", "image"}, {"blobExpires", 1},
                          {"targetFrom", "bob"}, {"add", true}, {"relayOnly", true}}),
            env, plain);
    }

    void openBox()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QJsonObject, envelope);
        QFETCH(QJsonObject, expected);
        // Sealing happens here and not in the table, so rows can describe bodies as readable JSON.
        // The box goes in last and leaves the envelope members under test untouched.
        envelope.insert(QStringLiteral("box"), MessageBox::seal(body, recipient.publicKey, sender.secretKey));
        QCOMPARE(compact(MessageBox::openBox(envelope, sender.publicKey, recipient.secretKey)), compact(expected));
    }

    void openBoxNeedsTheRightKeys()
    {
        QJsonObject envelope = baseEnvelope();
        const QString box = MessageBox::seal(baseBody(), recipient.publicKey, sender.secretKey);
        envelope.insert(QStringLiteral("box"), box);
        // Opening with the right keys first shows that body and envelope are in order, so the
        // refusals below can only come from the keys.
        QCOMPARE(MessageBox::openBox(envelope, sender.publicKey, recipient.secretKey), baseBody());
        QCOMPARE(MessageBox::openBox(envelope, stranger.publicKey, recipient.secretKey), QJsonObject());
        QCOMPARE(MessageBox::openBox(envelope, sender.publicKey, stranger.secretKey), QJsonObject());
        // A box the sender sealed for someone else cannot be replayed to us under the same envelope.
        envelope.insert(QStringLiteral("box"), MessageBox::seal(baseBody(), stranger.publicKey, sender.secretKey));
        QCOMPARE(MessageBox::openBox(envelope, sender.publicKey, recipient.secretKey), QJsonObject());
    }

    void bytesPointers()
    {
        QByteArray original("secret");
        QByteArray copy = original;
        // The two arrays share their storage until one is written to. Asking for a writable
        // pointer has to detach the copy first, or the change would show up in original as well.
        MessageBox::bytes(copy)[0] = 'S';
        QCOMPARE(original, QByteArray("secret"));
        QCOMPARE(copy, QByteArray("Secret"));
        const QByteArray null;
        // Even a null array yields a usable pointer, which matters when empty plaintext is passed
        // on to libsodium, as in sealRaw.
        QVERIFY(MessageBox::bytes(null) != nullptr);
        QVERIFY(MessageBox::bytes(QByteArray("")) != nullptr);
    }

    void keyFor_data()
    {
        QTest::addColumn<QJsonObject>("store");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray key(32, '\x5a');
        const QString text = QString::fromLatin1(key.toBase64());
        // The broken entry for u2 does no harm, because only the uid asked for is decoded.
        QTest::newRow("pinned") << QJsonObject{{"pins", QJsonObject{{"u1", text}, {"u2", "x"}}}} << key;
        QTest::newRow("other uid pinned") << QJsonObject{{"pins", QJsonObject{{"u2", text}}}} << QByteArray();
        QTest::newRow("not base64") << QJsonObject{{"pins", QJsonObject{{"u1", QString("*" + text)}}}} << QByteArray();
        QTest::newRow("not text") << QJsonObject{{"pins", QJsonObject{{"u1", 5}}}} << QByteArray();
        // The key is stored at the top level here, and keyFor looks only below "pins".
        QTest::newRow("no pins") << QJsonObject{{"u1", text}} << QByteArray();
    }

    void keyFor()
    {
        QFETCH(QJsonObject, store);
        QFETCH(QByteArray, expected);
        QCOMPARE(MessageBox::keyFor(store, QStringLiteral("u1")), expected);
    }

    void base64Decoders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("strict");
        QTest::addColumn<bool>("canonical");
        QTest::newRow("canonical") << "QUI=" << QByteArray("AB") << true;
        QTest::newRow("no padding") << "QUI" << QByteArray("AB") << false;
        QTest::newRow("stray bits") << "QUJ=" << QByteArray("AB") << false;
        QTest::newRow("extra padding") << "QUI==" << QByteArray() << false;
        QTest::newRow("padding inside") << "QU=I" << QByteArray() << false;
        QTest::newRow("blank") << "QU I=" << QByteArray() << false;
        // A url-safe decoder would read this as the bytes FB FF; both decoders here accept only
        // the standard alphabet.
        QTest::newRow("url-safe") << "-_8=" << QByteArray() << false;
        QTest::newRow("beyond latin-1") << QStringLiteral("QUI\u0100") << QByteArray() << false;
        QTest::newRow("empty") << "" << QByteArray() << false;
    }

    void base64Decoders()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, strict);
        QFETCH(bool, canonical);
        QCOMPARE(Base64::decodeStrict(text), strict);
        // The canonical decoder accepts a subset of what the strict one does, and gives the same
        // bytes where it accepts.
        QCOMPARE(Base64::decodeCanonical(text), canonical ? strict : QByteArray());
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
