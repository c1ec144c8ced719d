#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace server {

enum class Dialect { Sqlite, Postgres };

// Where the data lives: an SQLite file path or a postgresql:// connection string.
struct StoreLocation {
    Dialect dialect = Dialect::Sqlite;
    QString sqlitePath;
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QString connectOptions; // "key=value;key=value" handed to libpq

    // Text safe to print: never contains the password.
    QString describe() const;
    static std::optional<StoreLocation> parse(const QString& text, QString* error);
};

using Row = QVariantList;
using Rows = std::vector<Row>;

// One database connection, used only by the thread that opened it (Qt Sql connections are
// thread-bound). Statements are prepared once per connection and kept; callers pass string
// literals, whose addresses serve as cache keys.
class Session {
public:
    Session(const StoreLocation& location, QString connectionName);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open(QString* error);
    Dialect dialect() const { return m_location.dialect; }

    std::optional<Rows> select(const char* sql, const QVariantList& binds = {});
    // Runs a statement that returns no rows; numRowsAffected is filled when given.
    bool execute(const char* sql, const QVariantList& binds = {}, int* numRowsAffected = nullptr);
    // Runs an INSERT … RETURNING id and gives the id.
    std::optional<qint64> insertReturningId(const char* sql, const QVariantList& binds);
    // Runs text that is not cached (DDL, transaction control).
    bool executeRaw(const QString& sql);

    // Starts a write transaction. On SQLite it takes the write lock at once so that concurrent
    // writers queue up instead of failing half-way.
    bool beginWrite();
    bool commit();
    void rollback();

    QString lastError() const { return m_lastError; }

private:
    QSqlQuery* prepared(const char* sql);
    bool run(QSqlQuery* query, const QVariantList& binds);

    StoreLocation m_location;
    QString m_name;
    QSqlDatabase m_db;
    std::unordered_map<const char*, std::unique_ptr<QSqlQuery>> m_cache;
    QString m_lastError;
};

// The database: gives each thread its own Session and keeps the schema current.
class Store {
public:
    static constexpr int kLatestSchema = 2;

    explicit Store(StoreLocation location);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Connects and upgrades the schema to `upToVersion` (the latest unless told otherwise).
    bool open(QString* error, int upToVersion = kLatestSchema);
    Session& session();
    const StoreLocation& location() const { return m_location; }
    Dialect dialect() const { return m_location.dialect; }
    int schemaVersion();

private:
    bool migrate(Session& session, int upToVersion, QString* error);

    StoreLocation m_location;
    quint64 m_id;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Session>> m_sessions;
};

// Milliseconds since the epoch, UTC: the one time representation stored in the database.
qint64 nowMs();

} // namespace server
