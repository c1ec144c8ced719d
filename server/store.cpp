#include "store.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <cstdio>

namespace server {

// Wall-clock time, so it moves if the system clock is changed.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// ---------------------------------------------------------------------------------------------
// Location

QString StoreLocation::describe() const
{
    // SQLite locations print as the bare file path; for PostgreSQL the user is shown and the
    // password field is never read here.
    if (dialect == Dialect::Sqlite)
        return sqlitePath;
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    // A host beginning with '/' is a Unix socket directory, e.g. from ?host=/tmp, and is shown as
    // "[socket /tmp]" rather than as a host name.
    text += host.startsWith(QLatin1Char('/')) ? QStringLiteral("[socket %1]").arg(host) : host;
    text += QStringLiteral(":%1/%2").arg(port).arg(database);
    return text;
}

// Any text that does not start with one of the two PostgreSQL prefixes is taken unchanged as a
// SQLite file path, with no further checks; a refusal returns nothing and fills *error.
std::optional<StoreLocation> StoreLocation::parse(const QString& text, QString* error)
{
    StoreLocation location;
    if (text.isEmpty()) {
        *error = QStringLiteral("no database given (use --db or CHECADOR_DB)");
        return std::nullopt;
    }
    if (!text.startsWith(QLatin1String("postgresql://")) &&
        !text.startsWith(QLatin1String("postgres://"))) {
        location.dialect = Dialect::Sqlite;
        location.sqlitePath = text;
        return location;
    }

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        *error = QStringLiteral("the PostgreSQL connection string is not a valid address");
        return std::nullopt;
    }
    location.dialect = Dialect::Postgres;
    location.host = url.host().isEmpty() ? QStringLiteral("127.0.0.1") : url.host();
    location.port = url.port(5432);
    location.database = url.path().mid(1);
    location.user = url.userName();
    location.password = url.password();

    // A few libpq parameters may ride along in the query; anything else is refused so that a
    // typo does not silently connect somewhere unexpected.
    static const QStringList passedOn = {
        QStringLiteral("sslmode"),         QStringLiteral("sslrootcert"),
        QStringLiteral("sslcert"),         QStringLiteral("sslkey"),
        QStringLiteral("connect_timeout"), QStringLiteral("application_name")};
    QStringList options;
    const QUrlQuery query(url);
    // The query keys host, port, user and dbname override what the address itself gave, and when
    // such a key repeats the last one wins; a repeated libpq option is appended twice.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        // The accepted options are later joined with ';', so a ';' inside a value would split it
        // into a second option; spaces are refused as well.
        if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char(' '))) {
            *error =
                QStringLiteral("the connection option %1 holds a character it may not").arg(key);
            return std::nullopt;
        }
        if (key == QLatin1String("host")) {
            location.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            // toInt fails on text such as "54x" or an empty value, and that refuses the whole
            // string.
            location.port = value.toInt(&ok);
            if (!ok) {
                *error = QStringLiteral("the connection option port is not a number");
                return std::nullopt;
            }
        } else if (key == QLatin1String("user")) {
            location.user = value;
        } else if (key == QLatin1String("dbname")) {
            location.database = value;
        } else if (passedOn.contains(key)) {
            options << key + QLatin1Char('=') + value;
        } else {
            *error = QStringLiteral("unknown connection option %1").arg(key);
            return std::nullopt;
        }
    }
    if (location.database.isEmpty()) {
        *error = QStringLiteral("the PostgreSQL connection string names no database");
        return std::nullopt;
    }
    // For example, ?sslmode=require&connect_timeout=5 becomes "sslmode=require;connect_timeout=5".
    location.connectOptions = options.join(QLatin1Char(';'));
    return location;
}

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(const StoreLocation& location, QString connectionName)
    : m_location(location)
    , m_name(std::move(connectionName))
{
}

// The cached queries are dropped and m_db is reset before removeDatabase, because Qt warns when a
// connection name is removed while queries or handles still refer to it.
Session::~Session()
{
    m_cache.clear();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

// Qt keeps connections in a process-wide registry keyed by name, so a reused m_name would replace
// another Session's connection. All driver settings are applied before open().
bool Session::open(QString* error)
{
    if (m_location.dialect == Dialect::Sqlite) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(m_location.sqlitePath);
        // SQLite waits up to 15000 ms for a lock held by another connection before it reports the
        // database as busy.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setHostName(m_location.host);
        m_db.setPort(m_location.port);
        m_db.setDatabaseName(m_location.database);
        if (!m_location.user.isEmpty())
            m_db.setUserName(m_location.user);
        if (!m_location.password.isEmpty())
            m_db.setPassword(m_location.password);
        m_db.setConnectOptions(m_location.connectOptions);
    }
    // addDatabase returns an invalid handle when the named driver plugin cannot be loaded.
    if (!m_db.isValid()) {
        *error = QStringLiteral("the Qt SQL driver for this database is not installed");
        return false;
    }
    if (!m_db.open()) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(m_location.describe(), m_db.lastError().text());
        return false;
    }
    if (m_location.dialect == Dialect::Postgres) {
        // Notices such as "relation already exists, skipping" are not worth a log line.
        executeRaw(QStringLiteral("SET client_min_messages = warning"));
    }
    if (m_location.dialect == Dialect::Sqlite) {
        // WAL lets readers run beside the writer; FULL makes every commit reach the disk before
        // it returns, which is what a "1" to the kiosk promises.
        const char* pragmas[] = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                 "PRAGMA foreign_keys=ON"};
        for (const char* pragma : pragmas) {
            if (!executeRaw(QString::fromLatin1(pragma))) {
                *error =
                    QStringLiteral("cannot set up %1: %2").arg(m_location.describe(), m_lastError);
                return false;
            }
        }
    }
    return true;
}

// The cache is keyed by the pointer, not the text: reusing one literal hits the cache, while two
// separate literals with equal text get separate prepared queries. A failed prepare is not cached,
// so the next call tries again; until then this returns null and sets m_lastError.
QSqlQuery* Session::prepared(const char* sql)
{
    auto found = m_cache.find(sql);
    if (found != m_cache.end())
        return found->second.get();
    auto query = std::make_unique<QSqlQuery>(m_db);
    query->setForwardOnly(true);
    if (!query->prepare(QString::fromUtf8(sql))) {
        m_lastError = query->lastError().text();
        return nullptr;
    }
    return m_cache.emplace(sql, std::move(query)).first->second.get();
}

// Binds are positional, with index 0 for the first '?'. On failure, finish() releases the
// statement so that the cached query can be executed again.
bool Session::run(QSqlQuery* query, const QVariantList& binds)
{
    for (int i = 0; i < binds.size(); ++i) {
        // Only a null QString is turned into ""; an invalid QVariant still binds as SQL NULL.
        const QVariant& value = binds.at(i);
        // A null QString binds as SQL NULL; the schema wants empty texts instead.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query->bindValue(i, QStringLiteral(""));
        else
            query->bindValue(i, value);
    }
    if (!query->exec()) {
        m_lastError = query->lastError().text();
        query->finish();
        return false;
    }
    return true;
}

// Copies every row into memory, taking the column count from the result after execution. This
// returns nothing on prepare or execute failure and an empty vector when no row matches.
std::optional<Rows> Session::select(const char* sql, const QVariantList& binds)
{
    QSqlQuery* query = prepared(sql);
    if (!query || !run(query, binds))
        return std::nullopt;
    Rows rows;
    const int columns = query->record().count();
    while (query->next()) {
        Row row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(query->value(c));
        rows.push_back(std::move(row));
    }
    // Ends the active result so the cached statement is free for its next run and holds no open
    // cursor.
    query->finish();
    return rows;
}

bool Session::execute(const char* sql, const QVariantList& binds, int* numRowsAffected)
{
    QSqlQuery* query = prepared(sql);
    if (!query || !run(query, binds))
        return false;
    if (numRowsAffected)
        *numRowsAffected = query->numRowsAffected();
    query->finish();
    return true;
}

// The id is column 0 of the first returned row. A statement that succeeds but returns no row still
// yields nothing, with m_lastError explaining why.
std::optional<qint64> Session::insertReturningId(const char* sql, const QVariantList& binds)
{
    QSqlQuery* query = prepared(sql);
    if (!query || !run(query, binds))
        return std::nullopt;
    std::optional<qint64> id;
    if (query->next())
        id = query->value(0).toLongLong();
    else
        m_lastError = QStringLiteral("the insert returned no id");
    query->finish();
    return id;
}

bool Session::executeRaw(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql)) {
        m_lastError = query.lastError().text();
        return false;
    }
    return true;
}

bool Session::beginWrite()
{
    return executeRaw(m_location.dialect == Dialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                            : QStringLiteral("BEGIN"));
}

bool Session::commit()
{
    return executeRaw(QStringLiteral("COMMIT"));
}

// A failing ROLLBACK, for example when no transaction is open, would overwrite the error that
// caused the rollback, so the saved text is put back.
void Session::rollback()
{
    const QString error = m_lastError;
    executeRaw(QStringLiteral("ROLLBACK"));
    m_lastError = error;
}

// ---------------------------------------------------------------------------------------------
// Schema. Each step upgrades the database by one version; a step is never changed once
// released, new needs get a new step. The tokens in braces stand for the types that differ
// between SQLite and PostgreSQL.

namespace {

// One schema version and the statements that lead to it from the previous version. Steps must be
// listed in ascending order, because migrate stops at the first step above its target.
struct Migration {
    int version;
    std::vector<const char*> statements;
};

const std::vector<Migration>& migrations()
{
    static const std::vector<Migration> steps = {
        {1,
         {
             "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
             "CREATE TABLE companies ("
             " id {ID}, identifier TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
             " admin_hash TEXT NOT NULL,"
             " color_background TEXT NOT NULL, color_button TEXT NOT NULL,"
             " color_button_text TEXT NOT NULL, color_icons TEXT NOT NULL,"
             " login_image TEXT NOT NULL, logo_image TEXT NOT NULL,"
             " default_mode TEXT NOT NULL, time_zone TEXT NOT NULL,"
             " contact_name TEXT NOT NULL DEFAULT '', contact_position TEXT NOT NULL DEFAULT '',"
             " contact_email TEXT NOT NULL DEFAULT '', contact_mobile TEXT NOT NULL DEFAULT '',"
             " contact_phone TEXT NOT NULL DEFAULT '', country TEXT NOT NULL DEFAULT '',"
             " state TEXT NOT NULL DEFAULT '', city TEXT NOT NULL DEFAULT '',"
             " address TEXT NOT NULL DEFAULT '', contact_photo TEXT NOT NULL DEFAULT '')",
             "CREATE TABLE company_images ("
             " company_id {REF} NOT NULL REFERENCES companies(id) ON DELETE CASCADE,"
             " kind TEXT NOT NULL, png {BLOB} NOT NULL, PRIMARY KEY (company_id, kind))",
             "CREATE TABLE branches ("
             " id {ID}, company_id {REF} NOT NULL REFERENCES companies(id) ON DELETE CASCADE,"
             " name TEXT NOT NULL, mode TEXT NOT NULL, address TEXT NOT NULL DEFAULT '')",
             "CREATE INDEX branches_company ON branches (company_id)",
             "CREATE TABLE workers ("
             " id {ID}, company_id {REF} NOT NULL REFERENCES companies(id) ON DELETE CASCADE,"
             " name TEXT NOT NULL, password_tag TEXT NOT NULL,"
             " expected_entry TEXT NOT NULL, expected_exit TEXT NOT NULL,"
             " position TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '',"
             " UNIQUE (company_id, password_tag))",
             "CREATE TABLE records ("
             " id {ID}, company_id {REF} NOT NULL REFERENCES companies(id) ON DELETE CASCADE,"
             " worker_id {REF} NOT NULL REFERENCES workers(id) ON DELETE CASCADE,"
             " branch_id {REF} REFERENCES branches(id) ON DELETE SET NULL,"
             " branch_name TEXT NOT NULL DEFAULT '', branch_address TEXT NOT NULL DEFAULT '',"
             " mode TEXT NOT NULL, kind TEXT NOT NULL, at_ms {BIGINT} NOT NULL,"
             " latitude {REAL}, longitude {REAL})",
             "CREATE INDEX records_worker_time ON records (worker_id, at_ms)",
             "CREATE TABLE record_photos ("
             " record_id {REF} PRIMARY KEY REFERENCES records(id) ON DELETE CASCADE,"
             " png {BLOB} NOT NULL)",
             // PNG is compressed already; PostgreSQL's own compression would only cost time.
             "{PG}ALTER TABLE record_photos ALTER COLUMN png SET STORAGE EXTERNAL",
             "CREATE TABLE notices ("
             " id {ID}, company_id {REF} NOT NULL REFERENCES companies(id) ON DELETE CASCADE,"
             " branch_id {REF} REFERENCES branches(id) ON DELETE CASCADE,"
             " title TEXT NOT NULL, title_color TEXT NOT NULL, title_background TEXT NOT NULL,"
             " message_html TEXT NOT NULL, starts_on TEXT NOT NULL, ends_on TEXT NOT NULL)",
             "CREATE INDEX notices_company ON notices (company_id)",
         }},
        {2,
         {
             // Failed password attempts, for the cooling-off period; kept in the database so
             // that every service instance sharing it sees the same count.
             "CREATE TABLE auth_failures ("
             " id {ID}, scope TEXT NOT NULL, subject TEXT NOT NULL, at_ms {BIGINT} NOT NULL)",
             "CREATE INDEX auth_failures_subject ON auth_failures (scope, subject, at_ms)",
             // Which notice each worker has already seen on which day.
             "CREATE TABLE notice_views ("
             " notice_id {REF} NOT NULL REFERENCES notices(id) ON DELETE CASCADE,"
             " worker_id {REF} NOT NULL REFERENCES workers(id) ON DELETE CASCADE,"
             " day TEXT NOT NULL, PRIMARY KEY (notice_id, worker_id, day))",
         }},
    };
    return steps;
}

// Expands the brace tokens. For example, "id {ID}" becomes "id INTEGER PRIMARY KEY AUTOINCREMENT"
// on SQLite and "id BIGSERIAL PRIMARY KEY" on PostgreSQL, and {BLOB} becomes BLOB or BYTEA.
QString dialectSql(const char* text, Dialect dialect)
{
    QString sql = QString::fromUtf8(text);
    const bool sqlite = dialect == Dialect::Sqlite;
    sql.replace(QLatin1String("{ID}"), sqlite ? QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT")
                                              : QLatin1String("BIGSERIAL PRIMARY KEY"));
    sql.replace(QLatin1String("{REF}"),
                sqlite ? QLatin1String("INTEGER") : QLatin1String("BIGINT"));
    sql.replace(QLatin1String("{BIGINT}"),
                sqlite ? QLatin1String("INTEGER") : QLatin1String("BIGINT"));
    sql.replace(QLatin1String("{BLOB}"), sqlite ? QLatin1String("BLOB") : QLatin1String("BYTEA"));
    sql.replace(QLatin1String("{REAL}"),
                sqlite ? QLatin1String("REAL") : QLatin1String("DOUBLE PRECISION"));
    return sql;
}

// Gives each Store a process-wide id starting at 1; it is atomic so that stores built on different
// threads never share one. Ids are never reused, so a thread's cached session for a destroyed
// store is never returned for a new one.
std::atomic<quint64> g_nextStoreId{1};

} // namespace

Store::Store(StoreLocation location)
    : m_location(std::move(location))
    , m_id(g_nextStoreId++)
{
}

Store::~Store() = default;

// The first call on a thread opens a connection named from the store id and the thread id, and
// later calls on that thread return the same Session. An open failure is only printed: the Session
// is still kept and returned, and its statements then report failure through their return values.
Session& Store::session()
{
    // Each thread keeps its own connection for each store; the store owns them all.
    thread_local std::unordered_map<quint64, Session*> mine;
    auto found = mine.find(m_id);
    if (found != mine.end())
        return *found->second;
    const QString name = QStringLiteral("checador-%1-%2")
                             .arg(m_id)
                             .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    auto session = std::make_unique<Session>(m_location, name);
    QString error;
    if (!session->open(&error))
        std::fprintf(stderr, "checador-server: %s\n", qPrintable(error));
    Session* raw = session.get();
    {
        // Every thread that calls session() appends here, so the appends are serialized; the
        // per-thread map needs no lock.
        std::lock_guard lock(m_mutex);
        m_sessions.push_back(std::move(session));
    }
    mine.emplace(m_id, raw);
    return *raw;
}

// For SQLite, a missing file is first created empty with owner-only read and write, and SQLite
// accepts the zero-length file as a new database. The schema work uses a Session under its own
// name that is destroyed on return, so it never enters any thread's session map.
bool Store::open(QString* error, int upToVersion)
{
    if (m_location.dialect == Dialect::Sqlite) {
        // Creating the file first lets its permissions be set: photos and records are personal.
        QFile file(m_location.sqlitePath);
        if (!file.exists()) {
            if (!file.open(QIODevice::WriteOnly)) {
                *error = QStringLiteral("cannot create %1: %2")
                             .arg(m_location.sqlitePath, file.errorString());
                return false;
            }
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    auto name = QStringLiteral("checador-open-%1").arg(m_id);
    Session session(m_location, name);
    if (!session.open(error))
        return false;
    return migrate(session, upToVersion, error);
}

// Uses the calling thread's session. A failed select, such as before schema_version exists, and an
// empty table both read as version 0.
int Store::schemaVersion()
{
    auto rows = session().select("SELECT version FROM schema_version");
    if (!rows || rows->empty())
        return 0;
    return rows->front().value(0).toInt();
}

// Each step runs in its own write transaction that rereads the version, so instances racing on one
// database apply a step only once. On PostgreSQL the advisory lock serializes them; on SQLite,
// BEGIN IMMEDIATE holds the write lock across the read and the update.
bool Store::migrate(Session& session, int upToVersion, QString* error)
{
    const bool postgres = m_location.dialect == Dialect::Postgres;
    // Always returns false, so each failure path is a single return fail(...) that names the phase
    // and rolls back.
    auto fail = [&](const QString& what) {
        *error = QStringLiteral("schema upgrade failed (%1): %2").arg(what, session.lastError());
        session.rollback();
        return false;
    };
    // Several service instances may start together on one PostgreSQL database: one upgrades,
    // the others wait for it.
    if (postgres && !session.executeRaw(QStringLiteral("SELECT pg_advisory_lock(7305001)")))
        return fail(QStringLiteral("lock"));
    // Releases the PostgreSQL lock whenever migrate returns, including through fail(); on SQLite
    // it does nothing.
    struct Unlock {
        Session& s;
        bool pg;
        ~Unlock()
        {
            if (pg)
                s.executeRaw(QStringLiteral("SELECT pg_advisory_unlock(7305001)"));
        }
    } unlock{session, postgres};

    // This runs before the loop and outside any step's transaction, so the version reads below
    // never meet a missing table.
    if (!session.executeRaw(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(QStringLiteral("version table"));

    // With upToVersion 1 on an empty database, step 1 finds no row, inserts 0, runs its statements
    // and stores 1; step 2 is above the target, so the loop stops.
    for (const Migration& step : migrations()) {
        if (step.version > upToVersion)
            break;
        if (!session.beginWrite())
            return fail(QStringLiteral("begin"));
        auto rows = session.select("SELECT version FROM schema_version");
        if (!rows)
            return fail(QStringLiteral("read version"));
        // An empty table means version 0. The row is inserted inside the same transaction, so the
        // UPDATE below always has a row to change.
        const int current = rows->empty() ? 0 : rows->front().value(0).toInt();
        if (rows->empty() && !session.execute("INSERT INTO schema_version (version) VALUES (0)"))
            return fail(QStringLiteral("version row"));
        // A version above kLatestSchema, for example 3 when the latest is 2, makes open fail
        // rather than use the database.
        if (current > kLatestSchema) {
            session.rollback();
            *error = QStringLiteral(
                         "the database has schema version %1, newer than this program knows (%2)")
                         .arg(current)
                         .arg(kLatestSchema);
            return false;
        }
        // The step is already applied; the rollback only closes this transaction before the next
        // step.
        if (current >= step.version) {
            session.rollback();
            continue;
        }
        for (const char* statement : step.statements) {
            // statement + 4 skips the four characters of "{PG}", so "{PG}ALTER TABLE …" runs as
            // "ALTER TABLE …" on PostgreSQL and is skipped on SQLite.
            const bool postgresOnly = std::string_view(statement).starts_with("{PG}");
            if (postgresOnly && !postgres)
                continue;
            if (!session.executeRaw(
                    dialectSql(postgresOnly ? statement + 4 : statement, m_location.dialect)))
                return fail(QStringLiteral("step %1").arg(step.version));
        }
        // The version is written in the same transaction as the step's statements, so both are
        // committed together or neither is.
        if (!session.execute("UPDATE schema_version SET version = ?", {step.version}))
            return fail(QStringLiteral("set version"));
        if (!session.commit())
            return fail(QStringLiteral("commit"));
    }
    return true;
}

} // namespace server
