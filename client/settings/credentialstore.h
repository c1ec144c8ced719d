#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>

// Where the secrets of the workstation go: the operating system's per-user credential store.
class CredentialStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CredentialStore() override = default;

    // Stores (replaces) the secret under key. The future always finishes: a failure is written as
    // one diagnostic line and is not reported further.
    virtual QFuture<void> write(const QString& key, const QString& secret) = 0;
};

// The Secret Service on Linux, the Keychain on macOS, through QtKeychain.
class KeychainCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    explicit KeychainCredentialStore(const QString& service = QStringLiteral("checador"),
                                     std::chrono::milliseconds patience = std::chrono::seconds(3),
                                     QObject* parent = nullptr);

    QFuture<void> write(const QString& key, const QString& secret) override;

private:
    QString m_service;
    std::chrono::milliseconds m_patience;
};
