/*
 * Runs a throw-away PostgreSQL server for tests. start() finds the server programs, makes a
 * temporary directory and initialises a cluster with trust authentication and superuser checador.
 * It then picks a local port and launches postgres, waiting until its log says it is ready. stop()
 * shuts the server down and is also called by the destructor. createDatabase connects on that port
 * to create one database and returns its address. When run as root, the postgres user owns the
 * directory, and runToEnd and start run initdb, the server and pg_ctl through runuser as that
 * user.
 */
#include "postgres.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>

#include <grp.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

bool testsUsePostgres()
{
    // Postgres is used only when CHECADOR_TEST_DB is exactly "postgres".
    return qEnvironmentVariable("CHECADOR_TEST_DB") == QLatin1String("postgres");
}

namespace {
// CHECADOR_PG_BINDIR wins when set. Otherwise the version folders under /usr/lib/postgresql are
// tried from highest to lowest, and the first with an initdb is used; an empty result means none
// was found.
QString findBinDir()
{
    const QString fromEnvironment = qEnvironmentVariable("CHECADOR_PG_BINDIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric order puts 16 before 9; names that are not numbers count as 0 and sort last.
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : entries) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}
} // namespace

TemporaryPostgres::~TemporaryPostgres()
{
    stop();
}

QStringList TemporaryPostgres::asOwner(const QString& program, const QStringList& arguments) const
{
    // Without root, the command runs unchanged.
    if (!m_asPostgresUser)
        return QStringList{program} + arguments;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                       QStringLiteral("--"), program} +
           arguments;
}

// Runs a command to the end in the temporary directory with merged output. Taking over two
// minutes, crashing or exiting non-zero writes the command line and its output into error.
bool TemporaryPostgres::runToEnd(const QString& program, const QStringList& arguments,
                                 QString* error)
{
    const QStringList command = asOwner(program, arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path());
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error =
            QStringLiteral("%1 failed: %2")
                .arg(command.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TemporaryPostgres::start(QString* error)
{
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        *error =
            QStringLiteral("PostgreSQL server programs not found (install the postgresql package)");
        return false;
    }
    m_dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/checador-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot make a temporary directory");
        return false;
    }
    // PostgreSQL refuses to run as root, so a root run hands the directory to the postgres user
    // and wraps every command in runuser.
    m_asPostgresUser = geteuid() == 0;
    if (m_asPostgresUser) {
        const passwd* user = getpwnam("postgres");
        if (!user) {
            *error = QStringLiteral(
                "running as root, but there is no postgres system user to own the cluster");
            return false;
        }
        if (chown(QFile::encodeName(m_dir->path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            *error = QStringLiteral("cannot hand the temporary directory to the postgres user");
            return false;
        }
    }
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // Trust authentication lets checador connect without a password; --no-sync skips flushing to
    // disk.
    if (!runToEnd(m_binDir + QStringLiteral("/initdb"),
                  {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
                   QStringLiteral("-U"), QStringLiteral("checador"), QStringLiteral("-E"),
                   QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                   QStringLiteral("--no-sync")},
                  error))
        return false;

    // A port the kernel just handed out and took back is free in practice.
    {
        QTcpServer probe;
        // Port 0 lets the kernel choose. The probe closes at the end of the scope, releasing the
        // port before postgres binds it.
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }
    // -k puts the Unix socket in the temporary directory, and TCP listens only on 127.0.0.1.
    const QStringList command =
        asOwner(m_binDir + QStringLiteral("/postgres"),
                {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(m_port),
                 QStringLiteral("-k"), m_dir->path(), QStringLiteral("-c"),
                 QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                 QStringLiteral("max_connections=300"), QStringLiteral("-c"),
                 QStringLiteral("shared_buffers=64MB")});
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setWorkingDirectory(m_dir->path());
    m_server->start(command.first(), command.mid(1));
    QByteArray log;
    const QDeadlineTimer deadline(60000);
    // Reads output until the ready line appears. If the process exits or 60 seconds pass, the log
    // so far becomes the error.
    while (!log.contains("ready to accept connections")) {
        if (m_server->state() == QProcess::NotRunning || deadline.hasExpired()) {
            *error = QStringLiteral("PostgreSQL did not start: %1")
                         .arg(QString::fromLocal8Bit(log + m_server->readAll()));
            return false;
        }
        // At least 1 ms, because an expired deadline gives 0, or -1 for forever, and
        // waitForReadyRead(-1) would wait without end.
        m_server->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        log += m_server->readAll();
    }
    return true;
}

void TemporaryPostgres::stop()
{
    // Returns at once if never started or already exited, so stopping twice is harmless.
    if (!m_server || m_server->state() == QProcess::NotRunning)
        return;
    QString error;
    // Immediate mode stops without waiting for clients. The error is not checked; if the server is
    // still running afterwards, the kill below ends it.
    runToEnd(m_binDir + QStringLiteral("/pg_ctl"),
             {QStringLiteral("stop"), QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
              QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w")},
             &error);
    // A server still running after 20 seconds is killed.
    if (!m_server->waitForFinished(20000)) {
        m_server->kill();
        m_server->waitForFinished(5000);
    }
}

std::optional<QString> TemporaryPostgres::createDatabase(const QString& name, QString* error)
{
    // Each database name gets its own connection name, so calls for different names never share
    // one.
    const QString connection = QStringLiteral("checador-test-admin-%1").arg(name);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setUserName(QStringLiteral("checador"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            // Quoting the name as an identifier keeps its case.
            ok = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!ok)
                *error = query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        return std::nullopt;
    // The address has no password and relies on the trust authentication chosen at initdb.
    return QStringLiteral("postgresql://checador@127.0.0.1:%1/%2").arg(m_port).arg(name);
}
