#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Runs the real checador-server for a test: a fresh store (a temporary SQLite file unless a
// PostgreSQL connection string is given), the demo data from `seed-demo`, and `serve` on a
// free loopback port. The server is stopped when this object goes away.
//
//     ServerProcess server;
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     QUrl url = server.baseUrl();          // http://127.0.0.1:PORT
//     auto demo = server.company("demo");   // id, password, account
//
// The binary is $CHECADOR_BUILD_DIR/server/checador-server.
class ServerProcess {
public:
    struct Company {
        QString id;
        QString password;
        QString account; // what the kiosk stores as "usuario" after logging in
    };
    struct Worker {
        QString company;
        QString name;
        QString password;
    };
    struct Options {
        QString database;           // empty: a temporary SQLite file
        QStringList serveArguments; // extra options for `serve`
        bool seedDemo = true;
    };

    ServerProcess();
    explicit ServerProcess(Options options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Seeds (the first time) and starts the server; waits until it listens.
    bool start();
    // SIGTERM and wait. True when the server stopped cleanly (it was running and exited 0).
    bool stop();
    // SIGKILL: the server gets no chance to finish anything.
    void kill();
    // Starts `serve` again on the same store (after stop() or kill()); the port may change.
    bool restart();
    bool isRunning() const;

    QUrl baseUrl() const { return m_baseUrl; }
    QString database() const { return m_database; }
    QString keyFile() const;
    QString errorString() const { return m_error; }
    // Everything the server wrote to standard output and error so far.
    QByteArray output();

    QList<Company> companies() const { return m_companies; }
    QList<Worker> workers() const { return m_workers; }
    Company company(const QString& id) const;
    QList<Worker> workersOf(const QString& company) const;

    // Runs an administration command on this server's store (--db and --key-file are added);
    // `input` goes to its standard input. Returns its exit code, -1 when it could not run.
    int runCommand(const QStringList& arguments, QByteArray* output = nullptr,
                   const QByteArray& input = {});

    static QString binary();

private:
    bool startServe();
    bool fail(const QString& error);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_database;
    QUrl m_baseUrl;
    QString m_error;
    QByteArray m_output;
    QList<Company> m_companies;
    QList<Worker> m_workers;
    bool m_seeded = false;
};
