/*
 * Starts the checador-server binary as a child process for tests and tracks it: start() creates a
 * temporary directory holding the key file and, by default, the SQLite store, then seeds demo data
 * once and parses its JSON credentials. After that, startServe() launches `serve` on an ephemeral
 * loopback port. The port is learned from the server's own output, and a TCP probe confirms the
 * server accepts connections. Every output chunk is appended to m_output, whether it arrives
 * through readyRead, the startup loop, stop(), kill() or output(). Failures store a message
 * through fail() for errorString().
 */
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

#include <csignal>

ServerProcess::ServerProcess()
    : ServerProcess(Options{})
{
}

ServerProcess::ServerProcess(Options options)
    : m_options(std::move(options))
{
}

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::binary()
{
    // An explicit build directory wins; otherwise the path is derived from where the test
    // executable sits.
    QString buildDir = qEnvironmentVariable("CHECADOR_BUILD_DIR");
    if (buildDir.isEmpty()) {
        // Test executables live in BUILD/tests/<area>/.
        buildDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../..");
    }
    return QDir(buildDir).absoluteFilePath(QStringLiteral("server/checador-server"));
}

QString ServerProcess::keyFile() const
{
    // Empty until start() has created the temporary directory.
    return m_dir ? m_dir->filePath(QStringLiteral("server.key")) : QString();
}

bool ServerProcess::fail(const QString& error)
{
    m_error = error;
    return false;
}

bool ServerProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

int ServerProcess::runCommand(const QStringList& arguments, QByteArray* output,
                              const QByteArray& input)
{
    // Without a directory there is neither a key file nor, by default, a database path, so the
    // command is not run.
    if (!m_dir)
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary(), arguments + QStringList{QStringLiteral("--db"), m_database,
                                                    QStringLiteral("--key-file"), keyFile()});
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin lets a command that reads its input see end of file instead of blocking.
    process.closeWriteChannel();
    // A command still running after a minute is killed and reported as -1, like one that never
    // started.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    // A crash reports -1, so callers cannot mistake it for an exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool ServerProcess::start()
{
    if (!QFile::exists(binary()))
        return fail(
            QStringLiteral("no server binary at %1 (is CHECADOR_BUILD_DIR set?)").arg(binary()));
    // The directory and database path are made only once, so a start() after a failure reuses the
    // same store and key file.
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return fail(QStringLiteral("cannot make a temporary directory"));
        m_database = m_options.database.isEmpty() ? m_dir->filePath(QStringLiteral("checador.db"))
                                                  : m_options.database;
    }
    // m_seeded makes seeding happen at most once per object; later starts serve the already seeded
    // store.
    if (m_options.seedDemo && !m_seeded) {
        const QString demoFile = m_dir->filePath(QStringLiteral("demo.json"));
        QByteArray output;
        const int code =
            runCommand({QStringLiteral("seed-demo"), QStringLiteral("--out"), demoFile}, &output);
        if (code != 0)
            return fail(QStringLiteral("seed-demo failed (%1): %2")
                            .arg(code)
                            .arg(QString::fromUtf8(output)));
        QFile file(demoFile);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("seed-demo wrote no %1").arg(demoFile));
        const QJsonObject demo = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue& c : demo.value(QStringLiteral("companies")).toArray()) {
            m_companies.append({c[QStringLiteral("id")].toString(),
                                c[QStringLiteral("password")].toString(),
                                c[QStringLiteral("account")].toString()});
        }
        for (const QJsonValue& w : demo.value(QStringLiteral("workers")).toArray()) {
            m_workers.append({w[QStringLiteral("company")].toString(),
                              w[QStringLiteral("name")].toString(),
                              w[QStringLiteral("password")].toString()});
        }
        // Seeding counts as done only when at least one company and one worker were read.
        if (m_companies.isEmpty() || m_workers.isEmpty())
            return fail(QStringLiteral("seed-demo wrote no credentials"));
        m_seeded = true;
    }
    return startServe();
}

bool ServerProcess::restart()
{
    // restart() before any start() behaves as a full start, including seeding.
    if (!m_dir)
        return start();
    stop();
    return startServe();
}

bool ServerProcess::startServe()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The connection's context is the process itself, so it goes away when startServe() replaces
    // m_process.
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(),
                     [this] { m_output += m_process->readAll(); });
    m_process->start(binary(),
                     QStringList{QStringLiteral("serve"), QStringLiteral("--db"), m_database,
                                 QStringLiteral("--key-file"), keyFile(),
                                 QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                         m_options.serveArguments);
    if (!m_process->waitForStarted(10000))
        return fail(QStringLiteral("cannot start %1: %2").arg(binary(), m_process->errorString()));

    // The server names its port once it listens; earlier runs' lines do not count.
    const qsizetype from = m_output.size();
    static const QRegularExpression listening(
        QStringLiteral("listening on (https?://127\\.0\\.0\\.1:([0-9]+))"));
    const QDeadlineTimer deadline(20000);
    while (true) {
        m_output += m_process->readAll();
        const auto match = listening.match(QString::fromUtf8(m_output.mid(from)));
        if (match.hasMatch()) {
            m_baseUrl = QUrl(match.captured(1));
            break;
        }
        // Stops waiting once the process has exited or 20 seconds have passed, whichever comes
        // first.
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired())
            return fail(
                QStringLiteral("the server did not start: %1").arg(QString::fromUtf8(m_output)));
        // The wait is kept at one millisecond or more, because the deadline's remaining time can
        // reach 0.
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // Printing the line is not taken as proof; a real connection to the port must succeed within
    // 10 seconds.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_baseUrl.port()));
    if (!probe.waitForConnected(10000))
        return fail(
            QStringLiteral("the server does not accept connections: %1").arg(probe.errorString()));
    return true;
}

bool ServerProcess::stop()
{
    // Returns false when nothing is running, so a second stop() reports no clean stop.
    if (!isRunning())
        return false;
    m_process->terminate();
    // Only a process that ends within 15 seconds of the terminate request can count as clean;
    // otherwise it is killed and the result is false.
    bool clean = m_process->waitForFinished(15000);
    if (!clean) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_output += m_process->readAll();
    return clean && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

void ServerProcess::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_output += m_process->readAll();
}

QByteArray ServerProcess::output()
{
    // Collects data that has not yet reached the readyRead handler, which only runs while an event
    // loop is active.
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

ServerProcess::Company ServerProcess::company(const QString& id) const
{
    for (const Company& c : m_companies) {
        if (c.id == id)
            return c;
    }
    // An unknown id yields a Company whose fields are all empty.
    return {};
}

QList<ServerProcess::Worker> ServerProcess::workersOf(const QString& company) const
{
    QList<Worker> list;
    for (const Worker& w : m_workers) {
        if (w.company == company)
            list.append(w);
    }
    return list;
}
