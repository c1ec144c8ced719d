#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throw-away PostgreSQL server for one test run: a fresh cluster in a temporary directory,
// listening on a free loopback port, removed again when the object goes away. PostgreSQL will
// not run as root, so under root the cluster belongs to the `postgres` system user and its
// programs run through `runuser`.
class TemporaryPostgres {
public:
    TemporaryPostgres() = default;
    ~TemporaryPostgres();
    TemporaryPostgres(const TemporaryPostgres&) = delete;
    TemporaryPostgres& operator=(const TemporaryPostgres&) = delete;

    bool start(QString* error);
    void stop();
    // Creates an empty database and gives its connection string.
    std::optional<QString> createDatabase(const QString& name, QString* error);

private:
    QStringList asOwner(const QString& program, const QStringList& arguments) const;
    bool runToEnd(const QString& program, const QStringList& arguments, QString* error);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    QString m_binDir;
    int m_port = 0;
    bool m_asPostgresUser = false;
};

// Which store the service suites run on: CHECADOR_TEST_DB=postgres selects PostgreSQL.
bool testsUsePostgres();
