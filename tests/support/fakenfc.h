/*
 * Plays the platform's side of an NFC read without hardware. The transport asks canRead() and then
 * manager(), and the reader it receives is also remembered here, so that present() can announce a
 * tag through it. The tag's outcome follows from the event loop, so a test must let events run
 * before it checks what was read.
 */
#pragma once

#include "platform/nfcbackend.h"

#include <QNdefMessage>
#include <QNdefNfcTextRecord>
#include <QNdefNfcUriRecord>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

// An NFC stack the test drives: it decides whether reading is possible and whether detection
// starts, and presents tags whose messages, refusals and errors it scripts. Installed by install(),
// removed with NfcTransport::install(nullptr). A test that includes it links Qt6::Nfc.
class FakeNfc : public NfcTransport::Backend {
public:
    class Tag : public NfcTransport::Target {
    public:
        Tag(QObject* parent, QNdefMessage message, bool refuse, bool fail)
            : NfcTransport::Target(parent)
            , m_message(std::move(message))
            , m_refuse(refuse)
            , m_fail(fail)
        {
        }
        bool readNdefMessages() override
        {
            // Counted before the refusal, so a refused read shows up here too.
            ++reads;
            if (m_refuse)
                return false;
            // The result comes after this call has returned true, never from inside it. With the
            // tag as context, a tag destroyed first drops its pending result.
            QTimer::singleShot(0, this, [this] {
                if (m_fail && failed)
                    failed();
                else if (!m_fail && messageRead)
                    messageRead(m_message);
            });
            return true;
        }
        void endSession() override { ended = true; }

        int reads = 0;
        bool ended = false;

    private:
        QNdefMessage m_message;
        bool m_refuse;
        bool m_fail;
    };

    class Reader : public NfcTransport::Manager {
    public:
        explicit Reader(FakeNfc& nfc)
            : m_nfc(nfc)
        {
        }
        bool startDetection() override { return m_nfc.detectionStarts; }
        void present(Tag* tag)
        {
            if (detected)
                detected(tag);
        }
        void remove(Tag* tag)
        {
            if (lost)
                lost(tag);
        }

    private:
        FakeNfc& m_nfc;
    };

    static FakeNfc& install()
    {
        // Ownership goes to the transport, so the returned reference is good only while the
        // transport keeps this backend.
        auto made = std::make_unique<FakeNfc>();
        FakeNfc& installed = *made;
        NfcTransport::install(std::move(made));
        return installed;
    }

    bool canRead() override { return enabled; }
    std::unique_ptr<NfcTransport::Manager> manager() override
    {
        auto made = std::make_unique<Reader>(*this);
        // The caller owns the reader. The QPointer turns null once it is destroyed, and a second
        // manager() call makes present() address the newer reader.
        reader = made.get();
        return made;
    }

    // A tag or phone comes near; null when nothing is reading.
    Tag* present(const QNdefMessage& message, bool refuse = false, bool fail = false)
    {
        if (!reader)
            return nullptr;
        // The reader is the tag's parent, so the tag lasts no longer than the reader.
        auto* tag = new Tag(reader.data(), message, refuse, fail);
        // The detected handler runs inside this call, so `reads` may already be 1 when the test
        // gets the tag.
        reader->present(tag);
        return tag;
    }

    static QNdefMessage uris(const QStringList& links)
    {
        // One message with a record for each link, in order; an empty list gives a message without
        // records.
        QNdefMessage message;
        for (const QString& each : links) {
            QNdefNfcUriRecord record;
            record.setUri(QUrl(each));
            message.append(record);
        }
        return message;
    }
    static QNdefMessage texts(const QStringList& lines)
    {
        QNdefMessage message;
        for (const QString& each : lines) {
            QNdefNfcTextRecord record;
            record.setText(each);
            message.append(record);
        }
        return message;
    }

    bool enabled = true;
    bool detectionStarts = true;
    QPointer<Reader> reader;
};
