#include "settingsstore.h"

#include "common/diagnostic.h"
#include "credentialstore.h"

#include <QFileInfo>
#include <QPromise>
#include <QSettings>

#include <deque>
#include <functional>
#include <memory>

namespace {

QFuture<void> finishedFuture()
{
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace

SettingsStore::SettingsStore(QString iniPath, CredentialStore* credentials, QObject* parent)
    : QObject(parent)
    , m_path(std::move(iniPath))
    , m_credentials(credentials)
{
    load();
}

QString SettingsStore::defaultLocation()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Relvana"),
                     QStringLiteral("checador"))
        .fileName();
}

void SettingsStore::load()
{
    if (!QFileInfo::exists(m_path))
        return;
    QSettings file(m_path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        logDiagnostic(QStringLiteral("settings: %1 could not be read; starting with no settings")
                          .arg(m_path));
        return;
    }
    const QStringList keys = file.allKeys();
    for (const QString& key : keys) {
        if (key == passwordKey)
            continue; // never trusted from, nor kept in, the plain file
        const QVariant value = file.value(key);
        // A hand-edited line such as "a,b" comes back as a list; keep the text as written.
        m_values.insert(key, value.typeId() == QMetaType::QStringList
                                 ? value.toStringList().join(QLatin1Char(','))
                                 : value.toString());
    }
}

bool SettingsStore::persist()
{
    // QSettings writes through a temporary file and renames it over the old one, so a crash
    // mid-write leaves either the old file or the new one. Writing the whole memory copy also
    // drops whatever a damaged file held.
    QSettings file(m_path, QSettings::IniFormat);
    file.clear();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        file.setValue(it.key(), it.value());
    file.sync();
    if (file.status() != QSettings::NoError) {
        logDiagnostic(QStringLiteral("settings: could not write %1").arg(m_path));
        return false;
    }
    return true;
}

std::optional<QString> SettingsStore::read(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

QFuture<void> SettingsStore::write(const QString& key, const QString& value)
{
    if (key == passwordKey)
        return m_credentials ? m_credentials->write(key, value) : finishedFuture();
    m_values.insert(key, value);
    persist();
    return finishedFuture();
}

QFuture<void> SettingsStore::writeInOrder(std::vector<std::pair<QString, QString>> values)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();

    auto queue = std::make_shared<std::deque<std::pair<QString, QString>>>(
        std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, queue, promise, weakStep = std::weak_ptr(step)] {
        if (queue->empty()) {
            promise->finish();
            return;
        }
        auto [key, value] = std::move(queue->front());
        queue->pop_front();
        // The continuation holds the only strong reference to the next step, so the chain is
        // released once it ends (or once this store is gone and Qt drops the continuation).
        write(key, value).then(this, [next = weakStep.lock()] { (*next)(); });
    };
    (*step)();
    return done;
}

void SettingsStore::remove(const QString& key)
{
    if (m_values.remove(key) > 0)
        persist();
}
