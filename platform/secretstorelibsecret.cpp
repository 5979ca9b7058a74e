// glib's headers use names that Qt defines as macros ("signals"), so they come first and this
// file is built without the precompiled Qt headers.
#include <libsecret/secret.h>

#include "platform/secretstore.h"

#include <sodium.h>

namespace {

// The attribute names must match those passed in find, add and remove. With these flags the schema
// name takes part in matching as well, so changing it would hide items stored earlier. Zero
// initialisation leaves the entry after "account" empty, which ends the list.
const SecretSchema* schema()
{
    static const SecretSchema s = [] {
        SecretSchema made{};
        made.name = "org.zendra.chat.Secret";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

// Takes ownership of a non-null error: the message is copied before the error that holds it is
// freed.
QString takeError(GError* error)
{
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return QStringLiteral("Secret Service: ") + text;
}

// The synchronous calls run their own main context, so they work from any thread and never
// re-enter the Qt event loop.
class SecretServiceStore final : public SecretStore {
public:
    Status find(const QString& service, const QString& account, QByteArray& secret, QString& error) override
    {
        secret.clear();
        const QByteArray s = service.toUtf8();
        const QByteArray a = account.toUtf8();
        GError* failure = nullptr;
        // The final nullptr ends the variadic list of attribute names and values. The binary
        // variant returns a value with its length, so secrets containing zero bytes survive.
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &failure, "service", s.constData(),
                                                                "account", a.constData(), nullptr);
        if (failure) {
            if (value)
                secret_value_unref(value);
            error = takeError(failure);
            return Status::Failed;
        }
        // Checked only after `failure`: a null value without an error means there is no item,
        // whereas with an error the service could not answer.
        if (!value)
            return Status::NotFound;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copied before the unref, because the bytes belong to the value.
        secret = QByteArray(bytes, qsizetype(length));
        secret_value_unref(value); // libsecret wipes its copy
        return Status::Ok;
    }

    Status add(const QString& service, const QString& account, const QByteArray& secret, QString& error) override
    {
        // The service would silently replace an item with the same attributes.
        QByteArray existing;
        // Only NotFound lets the store go ahead. On Failed, find() has already filled in `error`,
        // so it is passed on unchanged.
        const Status seen = find(service, account, existing, error);
        if (!existing.isEmpty())
            sodium_memzero(existing.data(), size_t(existing.size()));
        if (seen == Status::Failed)
            return Status::Failed;
        if (seen == Status::Ok) {
            error = QStringLiteral("an item for this account exists already");
            return Status::Failed;
        }

        const QByteArray s = service.toUtf8();
        const QByteArray a = account.toUtf8();
        // The label is what keyring managers display; lookups go by the attributes alone. It
        // contains the account in readable form.
        const QByteArray label = "Zendra " + a;
        // The explicit length keeps zero bytes and lets an empty secret through. The value holds
        // its own copy, so the caller's array is left alone.
        SecretValue* value = secret_value_new(secret.constData(), gssize(secret.size()), "application/octet-stream");
        GError* failure = nullptr;
        const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                                  value, nullptr, &failure, "service", s.constData(),
                                                                  "account", a.constData(), nullptr);
        // Released before the result is examined, so that every return below leaves nothing
        // behind.
        secret_value_unref(value);
        if (failure) {
            error = takeError(failure);
            return Status::Failed;
        }
        // Covers a refusal that came without an error, which would otherwise be reported as Ok.
        if (!stored) {
            error = QStringLiteral("Secret Service did not store the item");
            return Status::Failed;
        }
        return Status::Ok;
    }

    Status remove(const QString& service, const QString& account, QString& error) override
    {
        const QByteArray s = service.toUtf8();
        const QByteArray a = account.toUtf8();
        GError* failure = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &failure, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
        if (failure) {
            error = takeError(failure);
            return Status::Failed;
        }
        // With no error set, false means that nothing matched the attributes.
        return removed ? Status::Ok : Status::NotFound;
    }
};

}

// The store has no fields, so separate instances are interchangeable and reach the same items.
std::shared_ptr<SecretStore> SecretStore::secretService()
{
    return std::make_shared<SecretServiceStore>();
}
