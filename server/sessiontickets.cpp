#include "server/sessiontickets.h"

#include <QMutexLocker>
#include <QSslSocket>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <sodium.h>

#include <cstring>
#include <utility>

// Qt 6.4 offers no way to reach a socket's SSL handle. OpenSSL calls the "new" function of every
// ex-data index for each SSL it makes, and Qt makes the server socket's SSL inside
// startServerEncryption(), on the calling thread: armed around that call, the hook sees exactly
// that one. The keys' owner goes into the ex-data of the socket's own SSL context: Qt writes the
// SSL's ex-data one slot past the index it was given, which may be ours.
namespace {
thread_local SSL* t_made = nullptr;
thread_local bool t_armed = false;

void onNewSsl(void* parent, void*, CRYPTO_EX_DATA*, int, long, void*)
{
    if (t_armed)
        t_made = static_cast<SSL*>(parent);
}

int sslIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, &onNewSsl, nullptr, nullptr);
    return index;
}

int contextIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}
}

struct TicketKeyAccess {
    static int callback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
                        int encrypting)
    {
        const auto* self = static_cast<const SessionTickets*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
        if (!self)
            return 0; // no ticket made, none opened: a full handshake
        const QMutexLocker lock(&self->m_mutex);
        const unsigned char* keys = self->m_keys.data();
        const unsigned char* aesKey = keys + SessionTickets::kNameBytes;
        unsigned char* macKey = const_cast<unsigned char*>(aesKey + SessionTickets::kKeyBytes);
        if (encrypting) {
            if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(EVP_aes_256_cbc())) <= 0)
                return -1;
            std::memcpy(name, keys, SessionTickets::kNameBytes);
        } else if (std::memcmp(name, keys, SessionTickets::kNameBytes) != 0) {
            return 0; // from other keys: an earlier start of the server, or another server
        }
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, macKey, SessionTickets::kKeyBytes),
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_MAC_CTX_set_params(mac, params) != 1)
            return -1;
        const int ok = encrypting ? EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, aesKey, iv)
                                  : EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, aesKey, iv);
        return ok == 1 ? 1 : -1;
    }
};

SessionTickets::SessionTickets()
{
    renew();
}

SessionTickets::~SessionTickets()
{
    sodium_memzero(m_keys.data(), m_keys.size());
}

void SessionTickets::renew()
{
    const QMutexLocker lock(&m_mutex);
    randombytes_buf(m_keys.data(), m_keys.size());
}

void* SessionTickets::startServerEncryption(QSslSocket* socket) const
{
    t_made = nullptr;
    t_armed = sslIndex() >= 0 && contextIndex() >= 0;
    socket->startServerEncryption();
    t_armed = false;
    SSL* ssl = std::exchange(t_made, nullptr);
    if (!ssl || SSL_is_server(ssl) != 1)
        return nullptr;
    // The keys must be in place before the client's hello is read, which happens no earlier than
    // the next turn of the event loop.
    SSL_CTX* context = SSL_get_SSL_CTX(ssl);
    if (SSL_CTX_set_ex_data(context, contextIndex(), const_cast<SessionTickets*>(this)) != 1
        || SSL_CTX_set_tlsext_ticket_key_evp_cb(context, &TicketKeyAccess::callback) != 1)
        return nullptr;
    return ssl;
}

bool SessionTickets::resumed(void* handle)
{
    return handle && SSL_session_reused(static_cast<SSL*>(handle)) == 1;
}

void SessionTickets::release(void* handle)
{
    if (handle)
        SSL_CTX_set_ex_data(SSL_get_SSL_CTX(static_cast<SSL*>(handle)), contextIndex(), nullptr);
}
