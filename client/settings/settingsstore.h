#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class CredentialStore;

// The workstation's memory between runs: a few named texts. Loaded once, read from memory, and
// every write is visible at once and then persisted. The administrator password never reaches the
// file: it goes to the credential store.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // The key whose value belongs in the credential store.
    static inline const QString passwordKey = QStringLiteral("password");

    SettingsStore(QString iniPath, CredentialStore* credentials, QObject* parent = nullptr);

    // The per-user INI file of this application on this platform.
    static QString defaultLocation();

    std::optional<QString> read(const QString& key) const;

    // Updates the memory copy at once; the future finishes when the value is persisted.
    QFuture<void> write(const QString& key, const QString& value);

    // Writes in the given order, each one finished before the next starts.
    QFuture<void> writeInOrder(std::vector<std::pair<QString, QString>> values);

    void remove(const QString& key);

    QString location() const { return m_path; }

private:
    void load();
    bool persist();

    QString m_path;
    CredentialStore* m_credentials;
    QHash<QString, QString> m_values;
};
