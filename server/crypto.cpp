/*
 * Holds the service's HMAC-SHA256 key and derives from it the keyed values this code stores or
 * hands out, plus Argon2id hashing and random passwords. Secrets::load takes the key from
 * CHECADOR_HMAC_KEY or the key file, creating the file when allowed. workerTag, accountFor and
 * keyCheck all pass through mac with their own context label, so a tag made for one purpose never
 * equals one made for another. Argon2id calls share a two-slot semaphore. libsodium must be
 * initialised before use; load calls initCrypto itself.
 */
#include "crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <semaphore>

namespace server {

bool initCrypto()
{
    // sodium_init returns 1 when it has already run, so any non-negative result counts as success
    // and repeated calls are harmless.
    return sodium_init() >= 0;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Unequal lengths return false at once; only contents of equal length are compared in constant
    // time.
    return a.size() == b.size() &&
           sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

Secrets Secrets::fromKey(const QByteArray& key)
{
    Secrets secrets;
    secrets.m_key = key;
    return secrets;
}

std::optional<Secrets> Secrets::load(const QString& keyFile, bool create, QString* error)
{
    if (!initCrypto()) {
        *error = QStringLiteral("libsodium could not be initialised");
        return std::nullopt;
    }
    // The environment variable is read first; only when it is empty or unset is the key file used
    // at all.
    const QByteArray fromEnvironment = qgetenv("CHECADOR_HMAC_KEY").trimmed();
    QByteArray hex = fromEnvironment;
    if (hex.isEmpty()) {
        QFile file(keyFile);
        if (!file.exists()) {
            if (!create) {
                *error =
                    QStringLiteral("the key file %1 does not exist (run `checador-server init`)")
                        .arg(keyFile);
                return std::nullopt;
            }
            // Creates missing parent directories before the new key file is written.
            QDir().mkpath(QFileInfo(keyFile).absolutePath());
            QByteArray key(crypto_auth_hmacsha256_KEYBYTES, Qt::Uninitialized);
            randombytes_buf(key.data(), size_t(key.size()));
            // NewOnly makes the open fail if the file appeared after the exists check, so an
            // existing key file is never overwritten.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                *error = QStringLiteral("cannot create the key file %1: %2")
                             .arg(keyFile, file.errorString());
                return std::nullopt;
            }
            // The key is stored as 64 hexadecimal digits plus a newline; trimmed() below removes
            // the newline again when reading.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(key.toHex() + '\n');
            file.close();
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("cannot read the key file %1: %2").arg(keyFile, file.errorString());
            return std::nullopt;
        }
        hex = file.readAll().trimmed();
    }
    const QByteArray key = QByteArray::fromHex(hex);
    // fromHex skips characters that are not hexadecimal digits, so the decoded key is encoded
    // again and compared with the lower-cased input. Text with a stray non-hex character decodes
    // to a different key and is rejected. Upper-case digits are accepted.
    if (key.size() != crypto_auth_hmacsha256_KEYBYTES || key.toHex() != hex.toLower()) {
        *error =
            fromEnvironment.isEmpty()
                ? QStringLiteral("the key file %1 does not hold 64 hexadecimal digits").arg(keyFile)
                : QStringLiteral("CHECADOR_HMAC_KEY does not hold 64 hexadecimal digits");
        return std::nullopt;
    }
    return fromKey(key);
}

QByteArray Secrets::mac(const QByteArray& context, const QByteArray& data) const
{
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    // Each call builds a fresh HMAC state from m_key, so mac keeps nothing between calls.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(m_key.constData()),
                                size_t(m_key.size()));
    // The context and a zero byte keep hashes made for different purposes apart.
    crypto_auth_hmacsha256_update(&state,
                                  reinterpret_cast<const unsigned char*>(context.constData()),
                                  size_t(context.size()) + 1);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.constData()),
                                  size_t(data.size()));
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QString Secrets::workerTag(const QString& companyIdentifier, const QString& password) const
{
    // The zero byte between identifier and password keeps pairs such as ("ab", "c") and ("a",
    // "bc") from hashing the same bytes. The 32-byte MAC becomes 64 lower-case hex characters.
    return QString::fromLatin1(
        mac(QByteArrayLiteral("worker"), companyIdentifier.toUtf8() + '\0' + password.toUtf8())
            .toHex());
}

namespace {
// Lower-case base32 without padding: safe in form fields, settings and URLs.
QString base32(const QByteArray& bytes, int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString out;
    // Bits enter eight at a time and leave five at a time from the top of the unread bits. Output
    // stops at length characters and later input is read but ignored, so 20 characters use the
    // first 100 bits of the MAC.
    quint32 buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5 && out.size() < length) {
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    return out;
}
} // namespace

QString Secrets::accountFor(const QString& identifier) const
{
    // For "acme" the result is "acme." followed by 20 base32 characters from the MAC of the
    // identifier.
    return identifier + QLatin1Char('.') +
           base32(mac(QByteArrayLiteral("account"), identifier.toUtf8()), 20);
}

std::optional<QString> Secrets::identifierOfAccount(const QString& account) const
{
    // The tag alphabet has no dot, so the last dot separates identifier from tag. dot <= 0 rejects
    // text without a dot or with an empty identifier.
    const qsizetype dot = account.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return std::nullopt;
    const QString identifier = account.left(dot);
    // The whole account is rebuilt from its identifier and compared in constant time, so an
    // altered tag or identifier yields nothing.
    if (!constantTimeEquals(accountFor(identifier).toUtf8(), account.toUtf8()))
        return std::nullopt;
    return identifier;
}

QString Secrets::keyCheck() const
{
    // The MAC of an empty message under its own label; it changes whenever the key changes.
    return QString::fromLatin1(mac(QByteArrayLiteral("key-check"), QByteArray()).toHex());
}

// ---------------------------------------------------------------------------------------------

namespace {
// Limits concurrent Argon2id work to two calls. ArgonSlot holds a slot for its scope and releases
// it on destruction, early returns included.
std::counting_semaphore<2> g_argonSlots(2);

struct ArgonSlot {
    ArgonSlot() { g_argonSlots.acquire(); }
    ~ArgonSlot() { g_argonSlots.release(); }
};
} // namespace

QString hashAdminPassword(const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    ArgonSlot slot;
    if (crypto_pwhash_str_alg(
            out, bytes.constData(), size_t(bytes.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool verifyAdminPassword(const std::optional<QString>& hash, const QString& password)
{
    // The decoy hash is computed once, on the first call, and checked against when no stored hash
    // exists.
    static const QByteArray decoy = hashAdminPassword(QStringLiteral("decoy-password")).toLatin1();
    const QByteArray bytes = password.toUtf8();
    const QByteArray stored = hash ? hash->toLatin1() : decoy;
    ArgonSlot slot;
    const bool ok =
        crypto_pwhash_str_verify(stored.constData(), bytes.constData(), size_t(bytes.size())) == 0;
    // Without a stored hash the result is false, even when the password matches the decoy.
    return ok && hash.has_value();
}

QString randomPassword(int length, bool digitsOnly)
{
    static const char letters[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";
    static const char digits[] = "0123456789";
    const char* alphabet = digitsOnly ? digits : letters;
    // sizeof counts the terminating zero, so letters has 54 usable characters: 23 lower-case, 23
    // upper-case and the digits 2 to 9. randombytes_uniform picks an index uniformly below size.
    const quint32 size = digitsOnly ? 10 : quint32(sizeof(letters) - 1);
    QString out;
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[randombytes_uniform(size)]);
    return out;
}

} // namespace server
