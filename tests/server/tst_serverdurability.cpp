// A registration answered "1" survives the service being killed: concurrent submissions, SIGKILL
// part-way, restart; every answered record is there, none twice, and none without its photo.

#include "kioskclient.h"
#include "postgres.h"
#include "serverprocess.h"

#include <crypto.h>
#include <domain.h>
#include <png.h>
#include <store.h>

#include <QTest>

#include <atomic>
#include <map>
#include <thread>

using namespace server;

// Keeps all of its state inside its one slot. It starts its own server, and PostgreSQL when
// chosen, so it shares nothing with the HTTP suite's fixtures.
class ServerDurabilityTest : public QObject {
    Q_OBJECT

private slots:
    void killedPartWayKeepsEveryAnsweredRecord()
    {
        // The PostgreSQL object is always built but only started when the suites run on
        // PostgreSQL. Otherwise `database` stays empty and that empty string is handed to
        // ServerProcess unchanged.
        TemporaryPostgres postgres;
        QString database;
        QString error;
        if (testsUsePostgres()) {
            QVERIFY2(postgres.start(&error), qPrintable(error));
            const auto connection = postgres.createDatabase(QStringLiteral("durability"), &error);
            QVERIFY2(connection, qPrintable(error));
            database = *connection;
        }
        // Sixteen server threads, so the eight client threads below can all have requests in
        // flight when the kill lands.
        ServerProcess server(ServerProcess::Options{
            database, {QStringLiteral("--threads"), QStringLiteral("16")}, true});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString account = server.company(QStringLiteral("demo")).account;

        // Many workers, one registration each: a second record of any of them would be a copy.
        const auto location = StoreLocation::parse(server.database(), &error);
        QVERIFY(location);
        Store store(*location);
        QVERIFY2(store.open(&error), qPrintable(error));
        const auto secrets = Secrets::load(server.keyFile(), false, &error);
        QVERIFY2(secrets, qPrintable(error));
        Admin admin(store, *secrets);
        constexpr int total = 3000;
        std::vector<qint64> workerIds;
        // All 3000 addWorker calls share one write transaction. They are committed before any
        // request is sent, so every password already exists when the server sees it.
        QVERIFY(store.session().beginWrite());
        for (int i = 0; i < total; ++i) {
            const auto id =
                admin.addWorker({QStringLiteral("demo"), QStringLiteral("Trabajador %1").arg(i),
                                 QStringLiteral("clave-%1").arg(i), QStringLiteral("09:00"),
                                 QStringLiteral("18:00"), QString(), QString()},
                                &error);
            QVERIFY2(id, qPrintable(error));
            workerIds.push_back(*id);
        }
        QVERIFY(store.session().commit());

        // Even workers register through the form (mode 4), odd ones upload a photo (mode 3).
        const QByteArray photo =
            png::encodeRgb(40, 30, [](int x, int y) { return quint32(x * 6 << 16 | y * 8); });
        // Field value4 "1" is the kind, and value7 and value8 carry the same branch id and mode, 3
        // or 4. Empty value2 and value3 mean no position, which these modes accept. For example, i
        // = 7 is sent as multipart with the photo, and i = 8 as a plain form.
        auto send = [&](const KioskClient& client, int i) {
            const FormFields fields = {
                {QStringLiteral("value1"), account},
                {QStringLiteral("value2"), QString()},
                {QStringLiteral("value3"), QString()},
                {QStringLiteral("value4"), QStringLiteral("1")},
                {QStringLiteral("value5"), QString()},
                {QStringLiteral("value6"), QStringLiteral("clave-%1").arg(i)},
                {QStringLiteral("value7"), i % 2 ? QStringLiteral("3") : QStringLiteral("4")},
                {QStringLiteral("value8"), i % 2 ? QStringLiteral("3") : QStringLiteral("4")}};
            return i % 2 ? client.multipart(QStringLiteral("subir_media.php"), fields, photo)
                         : client.form(QStringLiteral("subir_media.php"), fields);
        };

        // Each slot starts at 0, which is NotSent, because the vector value-initialises its
        // atomics. An index no thread ever reaches keeps that value.
        enum Outcome { NotSent, Stored, NoReply, Other };
        std::vector<std::atomic<int>> outcomes(total);
        // Shared work counter: each thread claims an index with a post-increment, so every index
        // is sent by exactly one thread.
        std::atomic<int> next{0};
        std::atomic<int> stored{0};
        std::vector<std::thread> clients;
        const KioskClient client(server.baseUrl());
        for (int t = 0; t < 8; ++t) {
            clients.emplace_back([&] {
                // Threads keep claiming indices after the kill; those later requests simply end up
                // as NoReply, which lets the joins below finish.
                for (int i = next++; i < total; i = next++) {
                    const HttpReply reply = send(client, i);
                    // A status of 0 is taken as no HTTP reply at all, for example a connection
                    // reset by the kill.
                    if (reply.status == 0) {
                        outcomes[size_t(i)] = NoReply;
                    } else if (reply.text() == QLatin1String("1")) {
                        outcomes[size_t(i)] = Stored;
                        ++stored;
                    } else {
                        outcomes[size_t(i)] = Other;
                    }
                }
            });
        }
        // Waits up to 60 seconds for 300 "1" answers, so the kill falls in the middle of the load
        // with some work done and some in flight.
        QTRY_VERIFY_WITH_TIMEOUT(stored.load() >= 300, 60000);
        server.kill();
        for (auto& thread : clients)
            thread.join();
        const int answered = stored.load();
        // If all 3000 were answered before the kill, no request was cut short and the checks below
        // would prove nothing.
        QVERIFY2(answered < total, "the server finished before it was killed; nothing was tested");
        int lost = 0;
        int refused = 0;
        for (const auto& outcome : outcomes) {
            lost += outcome == NoReply;
            refused += outcome == Other;
        }
        // Any answer other than "1" means the server refused a request under load, and the
        // durability checks would not cover that registration.
        QCOMPARE(refused, 0);
        // At least one request must have lost its answer to the kill, or the resend phase has
        // nothing to test.
        QVERIFY(lost > 0);
        qInfo("answered \"1\" before the kill: %d, no answer: %d, never sent: %d", answered, lost,
              total - answered - lost);

        // The server restarts on the same store, so the direct `store` connection reads what
        // survived.
        QVERIFY2(server.restart(), qPrintable(server.errorString()));
        // Counts records per worker id. If the select fails the map stays empty, every worker then
        // reads as 0, and the told-"1" check fails.
        auto recordsPerWorker = [&] {
            std::map<qint64, qint64> counts;
            const auto rows = store.session().select(
                "SELECT worker_id, COUNT(*) FROM records GROUP BY worker_id");
            if (rows) {
                for (const Row& row : *rows)
                    counts[row.value(0).toLongLong()] = row.value(1).toLongLong();
            }
            return counts;
        };
        auto counts = recordsPerWorker();
        for (int i = 0; i < total; ++i) {
            // Probing with count() first keeps workers without records from being added to the map
            // by operator[].
            const qint64 n = counts.count(workerIds[size_t(i)]) ? counts[workerIds[size_t(i)]] : 0;
            QVERIFY2(n <= 1, qPrintable(QStringLiteral("worker %1 has %2 records").arg(i).arg(n)));
            // Only workers told "1" must have a record. One that got no answer may have 0 or 1,
            // since its write can commit just before the reply is lost.
            if (outcomes[size_t(i)] == Stored)
                QVERIFY2(n == 1,
                         qPrintable(
                             QStringLiteral("worker %1 was told \"1\" but has no record").arg(i)));
        }
        // A mode 3 record with no matching photo row would be a photo registration whose photo was
        // not kept with it.
        const auto orphans =
            store.session().select("SELECT COUNT(*) FROM records r LEFT JOIN record_photos p ON "
                                   "p.record_id = r.id WHERE r.mode = '3' AND p.record_id IS NULL");
        QVERIFY(orphans);
        QCOMPARE(orphans->front().value(0).toLongLong(), 0);

        // Sending again what got no answer either stores it now or finds the earlier one.
        const KioskClient again(server.baseUrl());
        std::atomic<int> unexpected{0};
        // The first batch of threads is already joined, so clearing the vector and resetting the
        // counter is enough to start a second pass over all indices.
        next = 0;
        clients.clear();
        for (int t = 0; t < 8; ++t) {
            clients.emplace_back([&] {
                for (int i = next++; i < total; i = next++) {
                    // Everything not answered "1" is sent again, whether it got no reply or was
                    // never sent.
                    if (outcomes[size_t(i)] == Stored)
                        continue;
                    const QString text = send(again, i).text();
                    // The duplicate-window refusal means the record had been committed before the
                    // kill even though its answer never arrived.
                    if (text != QLatin1String("1") &&
                        !text.startsWith(QStringLiteral("Ya registraste tu Entrada")))
                        ++unexpected;
                }
            });
        }
        for (auto& thread : clients)
            thread.join();
        QCOMPARE(unexpected.load(), 0);
        // After the resend every worker must have exactly one record: nothing lost and nothing
        // doubled. operator[] yields 0 for a missing worker, so that case fails the comparison.
        counts = recordsPerWorker();
        for (int i = 0; i < total; ++i)
            QCOMPARE(counts[workerIds[size_t(i)]], qint64(1));
    }
};

// Generates main() for the test object without a GUI application.
QTEST_GUILESS_MAIN(ServerDurabilityTest)
#include "tst_serverdurability.moc"
