/*
 * Keeps a local certificate authority and a server certificate signed by it as PEM files in one
 * directory, and remakes whichever can no longer be used. ensure reads the files, settles the
 * authority first and the server certificate second, since the latter depends on the former's key,
 * then loads the results into the object's Qt members. configuration only reads those members, so
 * ensure has to succeed before it. OpenSSL creates and checks the certificates, while Qt takes
 * them over as PEM bytes.
 */
#include "server/certificates.h"

#include "server/files.h"
#include "server/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {
constexpr int kCaDays = 3650;
constexpr int kLeafDays = 825;
// With 3650 days of life, a CA is reused for about 3620 days; a server certificate, with 825, for
// about 818.
constexpr qint64 kRenewCaSeconds = 30 * 86400;  // remake a CA this close to its end
constexpr qint64 kRenewLeafSeconds = 7 * 86400; // and a server certificate this close

// Turns an OpenSSL free function into a deleter type, so every early return below releases what it
// holds.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

Key newKey()
{
    // A failed generation gives a null Key, which callers test before use.
    return Key(EVP_EC_gen("P-256"));
}

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ext is freed here whether or not adding worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key, signed by signerKey as issuer (self-signed when issuer is null).
Cert makeCertificate(EVP_PKEY* key, EVP_PKEY* signerKey, X509* issuer, const char* commonName, bool isCa)
{
    Cert cert(X509_new());
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return {};
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return {};
    // The bytes are read most significant first, so clearing this bit keeps the serial positive
    // within 16 bytes: 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    if (!serialSet)
        return {};
    // A day of slack before now for machines whose clocks disagree slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
    // The longest span is 3650 * 86400 = 315360000 seconds, which fits even a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(isCa ? kCaDays : kLeafDays) * 86400);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Zendra development"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    // name points into the certificate itself, and the issuer is a copy of it when self-signed, so
    // both entries must be added before this call.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind "hash" and "keyid": the subject's public key must
    // already be set, and the issuer must carry a subject key identifier.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    bool ok = addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (isCa) {
        // A path length of 0 lets this CA sign server certificates but no further CA.
        ok = ok && addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
            && addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // The alternative names cover loopback addresses and localhost only, so a client that
        // checks the host name refuses this certificate under any other.
        ok = ok && addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always")
            && addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature")
            && addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth")
            && addExtension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (!ok || X509_sign(cert.get(), signerKey, EVP_sha256()) <= 0)
        return {};
    return cert;
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the bytes are copied before the caller frees it.
    return QByteArray(data, size);
}

QByteArray certPem(X509* cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return {};
    return bioBytes(bio.get());
}

QByteArray keyPem(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioBytes(bio.get());
}

void wipe(QByteArray& bytes)
{
    // The array should be the sole holder of its bytes: data() detaches a shared QByteArray, and
    // the wipe would then reach only the new copy.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file reads as empty, parses to null and fails usable, so a first run takes the
    // same path as a damaged file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Cert parseCert(const QByteArray& pem)
{
    // The BIO reads pem's memory in place, so pem has to outlive it.
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key parseKey(const QByteArray& pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Usable: parses, matches its key and is not about to expire.
bool usable(X509* cert, EVP_PKEY* key, qint64 renewSeconds)
{
    if (!cert || !key || X509_check_private_key(cert, key) != 1)
        return false;
    time_t limit = time_t(QDateTime::currentSecsSinceEpoch() + renewSeconds);
    // The result is positive only when the end lies beyond the limit, so a CA with 29 days left
    // fails against 30. An unreadable time gives 0 and fails too.
    return X509_cmp_time(X509_get0_notAfter(cert), &limit) > 0;
}
}

bool DevCertificates::makeCa(QByteArray* certOut, QByteArray* keyOut, QString* error)
{
    Key key = newKey();
    // The same key is both subject and signer, and the null issuer makes the certificate
    // self-signed. The pair is returned as PEM without touching the disk.
    Cert cert = key ? makeCertificate(key.get(), key.get(), nullptr, "Zendra development CA", true) : Cert();
    *certOut = cert ? certPem(cert.get()) : QByteArray();
    *keyOut = key ? keyPem(key.get()) : QByteArray();
    if (certOut->isEmpty() || keyOut->isEmpty()) {
        *error = QStringLiteral("cannot make a CA certificate");
        return false;
    }
    return true;
}

bool DevCertificates::ensure(const QString& dirPath, QString* error)
{
    const QDir dir(dirPath);
    const QString caPath = dir.filePath(caFileName());
    const QString caKeyPath = dir.filePath(QStringLiteral("ca-key.pem"));
    const QString leafPath = dir.filePath(QStringLiteral("server.pem"));
    const QString leafKeyPath = dir.filePath(QStringLiteral("server-key.pem"));

    QByteArray caPemBytes = readFile(caPath);
    QByteArray caKeyPemBytes = readFile(caKeyPath);
    Cert caCert = parseCert(caPemBytes);
    Key caKey = parseKey(caKeyPemBytes);
    bool newCa = false;
    if (!usable(caCert.get(), caKey.get(), kRenewCaSeconds)) {
        if (QFile::exists(caPath))
            qCWarning(lcServer) << "the development CA in" << dirPath << "is unusable or expiring; making a new one";
        caKey = newKey();
        caCert = caKey ? makeCertificate(caKey.get(), caKey.get(), nullptr, "Zendra development CA", true) : Cert();
        if (!caCert) {
            *error = QStringLiteral("cannot make the development CA");
            return false;
        }
        caPemBytes = certPem(caCert.get());
        caKeyPemBytes = keyPem(caKey.get());
        // The key first: a CA file without its key would be remade at the next start anyway.
        if (!ServerFiles::write(caKeyPath, caKeyPemBytes, true, error)
            || !ServerFiles::write(caPath, caPemBytes, false, error))
            return false;
        // A server certificate signed by the previous CA key is of no use now, so this forces a
        // new one.
        newCa = true;
    }

    QByteArray leafPemBytes = readFile(leafPath);
    QByteArray leafKeyPemBytes = readFile(leafKeyPath);
    Cert leafCert = parseCert(leafPemBytes);
    Key leafKeyPkey = parseKey(leafKeyPemBytes);
    // The signature check also covers a run that stopped after saving a new CA: the next run finds
    // that CA usable, but the old server certificate fails against its key. usable goes first
    // because it rules out null pointers.
    const bool leafOk = !newCa && usable(leafCert.get(), leafKeyPkey.get(), kRenewLeafSeconds)
        && X509_verify(leafCert.get(), caKey.get()) == 1;
    if (!leafOk) {
        leafKeyPkey = newKey();
        leafCert = leafKeyPkey ? makeCertificate(leafKeyPkey.get(), caKey.get(), caCert.get(), "localhost", false)
                               : Cert();
        if (!leafCert) {
            *error = QStringLiteral("cannot make the server certificate");
            return false;
        }
        leafPemBytes = certPem(leafCert.get());
        leafKeyPemBytes = keyPem(leafKeyPkey.get());
        // If only the key gets written, the next start finds that it does not match the old
        // certificate, and usable rejects the pair.
        if (!ServerFiles::write(leafKeyPath, leafKeyPemBytes, true, error)
            || !ServerFiles::write(leafPath, leafPemBytes, false, error))
            return false;
    }

    ca = QSslCertificate(caPemBytes, QSsl::Pem);
    leaf = QSslCertificate(leafPemBytes, QSsl::Pem);
    leafKey = QSslKey(leafKeyPemBytes, QSsl::Ec, QSsl::Pem);
    wipe(caKeyPemBytes);
    // The key bytes may be cleared only after QSslKey has parsed them above.
    wipe(leafKeyPemBytes);
    if (ca.isNull() || leaf.isNull() || leafKey.isNull()) {
        *error = QStringLiteral("the TLS backend cannot load the development certificates");
        return false;
    }
    return true;
}

QSslConfiguration DevCertificates::configuration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must lead the chain, followed by its issuer.
    tls.setLocalCertificateChain({leaf, ca});
    tls.setPrivateKey(leafKey);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Connecting clients are not asked for a certificate; how they check this server is set on
    // their side.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}
