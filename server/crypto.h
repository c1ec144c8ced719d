#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace server {

// The service secret: a 32-byte key used for keyed hashes (worker passwords, company accounts).
// It lives in a key file or in the environment, never in the database or the source.
class Secrets {
public:
    // CHECADOR_HMAC_KEY (64 hexadecimal digits) wins over the key file. A missing key file is
    // created with a fresh random key (owner-only permissions) when `create` is set.
    static std::optional<Secrets> load(const QString& keyFile, bool create, QString* error);
    static Secrets fromKey(const QByteArray& key);

    // Keyed hash of a worker password within one company, as stored in the database.
    QString workerTag(const QString& companyIdentifier, const QString& password) const;
    // The opaque account text the kiosk keeps after login: the company identifier and a tag
    // only this service can make, so the identifier alone does not open the account.
    QString accountFor(const QString& identifier) const;
    // The company identifier of a well-formed account, or nothing.
    std::optional<QString> identifierOfAccount(const QString& account) const;
    // A value stored in the database to notice a wrong key file early; reveals nothing of it.
    QString keyCheck() const;

private:
    QByteArray mac(const QByteArray& context, const QByteArray& data) const;
    QByteArray m_key;
};

// Argon2id (libsodium's interactive limits) for administrator passwords.
QString hashAdminPassword(const QString& password);
// Checks a password against a stored hash. A missing hash still spends the same effort, so
// timing does not tell whether a company exists. At most two checks run at once: each takes
// 64 MiB.
bool verifyAdminPassword(const std::optional<QString>& hash, const QString& password);

// A random password from an alphabet without look-alike characters.
QString randomPassword(int length, bool digitsOnly = false);

bool initCrypto();
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace server
