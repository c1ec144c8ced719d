// Pure pieces of the service: reply layouts, the history's colours and differences, PNG
// checks, form decoding, accounts and input rules.

#include <crypto.h>
#include <httpserver.h>
#include <png.h>
#include <replies.h>
#include <store.h>
#include <validation.h>
#include <writer.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <QTest>
#include <QTimeZone>

using namespace server;

// Checks the service's pure functions directly, with no server process: the layout of the login
// reply, the history entries, PNG validation, form decoding, account and worker identifiers, admin
// password hashes, coordinate parsing, the batching writer, and display-name rules.
class ServerUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void loginLayout()
    {
        // LoginDesign is built positionally, and its fields appear in this order in the reply.
        LoginDesign design{QStringLiteral("acme.x"),
                           QStringLiteral("#111111"),
                           QStringLiteral("#222222"),
                           QStringLiteral("#333333"),
                           QStringLiteral("#444444"),
                           QStringLiteral("imagenes/login.png"),
                           QStringLiteral("http://h/logo.png"),
                           QStringLiteral("3")};
        // With no branches the reply still ends in "##", so a split gives ten fields with an empty
        // last one; because each colour starts with '#', the joins show up as "###".
        QCOMPARE(loginReply(design, {}),
                 QStringLiteral("1##acme.x###111111###222222###333333###444444##imagenes/"
                                "login.png##http://h/logo.png##3##"));
        // Each branch's three values are joined by "**", and each branch ends with "---", even the
        // last one; the whole list is field 9.
        QCOMPARE(loginReply(design,
                            {{QStringLiteral("Centro"), QStringLiteral("2"), QStringLiteral("7")},
                             {QStringLiteral("Sur"), QStringLiteral("4"), QStringLiteral("9")}})
                     .split(QStringLiteral("##"))
                     .at(9),
                 QStringLiteral("Centro**2**7---Sur**4**9---"));
    }

    // The rows pin down the difference rule: it is counted in whole minutes, so the seconds of the
    // actual time are dropped; '+' means later than expected and '-' means earlier; "00:00" has no
    // sign. Lateness is red for an entry ("1"), but for an exit ("2") it is leaving early that is
    // red.
    void difference_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QTime>("actual");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("difference");
        QTest::addColumn<QString>("colour");
        const QString green = kOnTimeColour;
        const QString red = kLateColour;
        // 08:50:10 is treated as 08:50, which is ten minutes before 09:00, so the result is
        // "-00:10" and green.
        QTest::newRow("entry early") << "1" << QTime(8, 50, 10) << "09:00"
                                     << "-00:10" << green;
        QTest::newRow("entry within its minute") << "1" << QTime(9, 0, 59) << "09:00"
                                                 << "00:00" << green;
        // A full minute after the expected time is the first late value: 09:01 against 09:00 gives
        // "+00:01" in red.
        QTest::newRow("entry late") << "1" << QTime(9, 1, 0) << "09:00"
                                    << "+00:01" << red;
        QTest::newRow("entry hours late") << "1" << QTime(11, 45) << "09:00"
                                          << "+02:45" << red;
        QTest::newRow("exit early") << "2" << QTime(17, 30) << "18:00"
                                    << "-00:30" << red;
        QTest::newRow("exit on time") << "2" << QTime(18, 0, 30) << "18:00"
                                      << "00:00" << green;
        QTest::newRow("exit late") << "2" << QTime(19, 5) << "18:00"
                                   << "+01:05" << green;
        // An empty expected time gives an empty difference, and the colour stays green.
        QTest::newRow("no expected time") << "1" << QTime(10, 0) << ""
                                          << "" << green;
    }

    void difference()
    {
        QFETCH(QString, kind);
        QFETCH(QTime, actual);
        QFETCH(QString, expected);
        QFETCH(QString, difference);
        QFETCH(QString, colour);
        // The time is built in UTC, and the test expects hora and fecha to be exactly the values
        // set here: 2024-03-07 comes out as "07/03/2024", and the numeric id 5 comes out as the
        // string "5".
        HistoryRecord record;
        record.id = 5;
        record.workerName = QStringLiteral("Ana");
        record.kind = kind;
        record.local = QDateTime(QDate(2024, 3, 7), actual, QTimeZone::utc());
        record.expected = expected;
        const QJsonObject entry = historyEntry(record);
        QCOMPARE(entry[QStringLiteral("diferencia")].toString(), difference);
        QCOMPARE(entry[QStringLiteral("colre")].toString(), colour);
        QCOMPARE(entry[QStringLiteral("coldif")].toString(), colour);
        // Kind "1" reads as Entrada; any other kind, here "2", reads as Salida.
        QCOMPARE(entry[QStringLiteral("registro")].toString(),
                 kind == QLatin1String("1") ? QStringLiteral("Entrada") : QStringLiteral("Salida"));
        QCOMPARE(entry[QStringLiteral("hora")].toString(),
                 actual.toString(QStringLiteral("HH:mm:ss")));
        QCOMPARE(entry[QStringLiteral("fecha")].toString(), QStringLiteral("07/03/2024"));
        QCOMPARE(entry[QStringLiteral("id")].toString(), QStringLiteral("5"));
    }

    // The place falls back step by step: with no data there are two fixed placeholders;
    // coordinates give the address; a branch's own address wins over coordinates.
    void place()
    {
        HistoryRecord record;
        record.kind = QStringLiteral("1");
        record.local = QDateTime(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc());
        QCOMPARE(historyEntry(record)[QStringLiteral("direccion")].toString(),
                 QStringLiteral("Sin ubicación"));
        QCOMPARE(historyEntry(record)[QStringLiteral("sucursal")].toString(),
                 QStringLiteral("Sin sucursal"));
        // Coordinates are printed with six decimals, so 7e-7 rounds up to "0.000001" and -33.5
        // becomes "-33.500000".
        record.latitude = -33.5;
        record.longitude = 7e-7;
        QCOMPARE(historyEntry(record)[QStringLiteral("direccion")].toString(),
                 QStringLiteral("-33.500000, 0.000001"));
        record.branchName = QStringLiteral("Centro");
        record.branchAddress = QStringLiteral("Calle 1");
        QCOMPARE(historyEntry(record)[QStringLiteral("direccion")].toString(),
                 QStringLiteral("Calle 1"));
        QCOMPARE(historyEntry(record)[QStringLiteral("sucursal")].toString(),
                 QStringLiteral("Centro"));
    }

    void pngCheck_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        // A 3×2 image is encoded here, so the valid bytes and every damaged copy below come from
        // the same known file.
        const QByteArray good =
            png::encodeRgb(3, 2, [](int x, int y) { return quint32(x * 100 + y); });
        QTest::newRow("encoded here") << good << true;
        QTest::newRow("demo logo") << png::demoLogo(0x102030, 0xffffff) << true;
        QTest::newRow("empty") << QByteArray() << false;
        // The 8-byte signature on its own, with no chunks after it, must be rejected.
        QTest::newRow("signature only") << good.left(8) << false;
        QTest::newRow("truncated") << good.left(good.size() - 1) << false;
        // Bytes after the end of a complete file are rejected, not ignored.
        QTest::newRow("trailing bytes") << good + "x" << false;
        QByteArray badCrc = good;
        // After the 8-byte signature, IHDR has a length (4 bytes), a type (4) and data (13), so
        // byte 29 is the first byte of its CRC; flipping one bit of it must fail the check.
        badCrc[29] = char(badCrc[29] ^ 1);
        QTest::newRow("header checksum") << badCrc << false;
        QByteArray badSize = good;
        badSize[16] = badSize[17] = badSize[18] = badSize[19] =
            0; // width 0, checksum now wrong too
        QTest::newRow("zero width") << badSize << false;
        // Headers of other image formats are rejected.
        QTest::newRow("jpeg") << QByteArray::fromHex("ffd8ffe000104a464946") << false;
        QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00") << false;
    }

    void pngCheck()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(png::isValid(bytes), valid);
    }

    // The rows show parseForm's rules: '+' becomes a space; escapes are decoded as UTF-8; a field
    // with no '=' or an empty value gives an empty string. Any bad or short escape, any incomplete
    // UTF-8 sequence, or any repeated name makes the whole body fail, not just that field.
    void form_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("a=1&b=2") << true << "b"
                               << "2";
        QTest::newRow("plus is space") << QByteArray("n=Ana+L%C3%B3pez") << true << "n"
                                       << "Ana López";
        // Escaped '&' and '=' are decoded after splitting, so they stay inside the value instead
        // of starting a new field.
        QTest::newRow("encoded plus") << QByteArray("p=a%2Bb%26c%3Dd") << true << "p"
                                      << "a+b&c=d";
        QTest::newRow("empty value") << QByteArray("value5=&x=1") << true << "value5"
                                     << "";
        QTest::newRow("no equals") << QByteArray("flag") << true << "flag"
                                   << "";
        QTest::newRow("short escape") << QByteArray("a=%4") << false << ""
                                      << "";
        QTest::newRow("bad escape") << QByteArray("a=%g0") << false << ""
                                    << "";
        QTest::newRow("invalid utf-8") << QByteArray("a=%C3") << false << ""
                                       << "";
        // A repeated name makes the whole parse fail; neither the first nor the last value wins.
        QTest::newRow("repeated") << QByteArray("a=1&a=2") << false << ""
                                  << "";
    }

    void form()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(QString, value);
        // The result is optional, and is empty for every rejected body.
        const auto fields = parseForm(body.toStdString());
        QCOMPARE(fields.has_value(), ok);
        if (ok) {
            QVERIFY(fields->contains(name));
            QCOMPARE(fields->value(name), value);
        }
    }

    // accountFor adds something derived from the key to "demo."; identifierOfAccount gives the
    // identifier back only for an unchanged account checked with the same key.
    void accounts()
    {
        // initCrypto is called before any other crypto function.
        QVERIFY(initCrypto());
        const Secrets secrets = Secrets::fromKey(QByteArray(32, 'k'));
        const Secrets other = Secrets::fromKey(QByteArray(32, 'j'));
        const QString account = secrets.accountFor(QStringLiteral("demo"));
        QVERIFY(account.startsWith(QStringLiteral("demo.")));
        QCOMPARE(secrets.identifierOfAccount(account),
                 std::optional<QString>(QStringLiteral("demo")));
        QCOMPARE(other.identifierOfAccount(account), std::nullopt);
        QCOMPARE(secrets.identifierOfAccount(QStringLiteral("demo")), std::nullopt);
        QString forged = account;
        // The last character is swapped between 'a' and 'b', so the forged name always differs
        // from the real one in exactly one character.
        forged[forged.size() - 1] =
            forged.back() == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
        QCOMPARE(secrets.identifierOfAccount(forged), std::nullopt);
        // Worker tags depend on the company and the key, so equal passwords do not collide.
        const QString a = QStringLiteral("a");
        QVERIFY(secrets.workerTag(a, QStringLiteral("1234")) !=
                secrets.workerTag(QStringLiteral("b"), QStringLiteral("1234")));
        QVERIFY(secrets.workerTag(a, QStringLiteral("1234")) !=
                other.workerTag(a, QStringLiteral("1234")));
        // The separator keeps "ab"+"c" and "a"+"bc" apart.
        QVERIFY(secrets.workerTag(QStringLiteral("ab"), QStringLiteral("c")) !=
                secrets.workerTag(a, QStringLiteral("bc")));
    }

    // The stored hash is an encoded argon2id string; verification rejects a wrong password and an
    // absent hash.
    void adminPasswords()
    {
        QVERIFY(initCrypto());
        const QString hash = hashAdminPassword(QStringLiteral("contraseña segura"));
        QVERIFY(hash.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(verifyAdminPassword(hash, QStringLiteral("contraseña segura")));
        QVERIFY(!verifyAdminPassword(hash, QStringLiteral("contraseña")));
        QVERIFY(!verifyAdminPassword(std::nullopt, QStringLiteral("decoy-password")));
    }

    // latitude accepts plain decimals and exponent form up to 90 inclusive. It rejects values past
    // 90, "nan", "1e400" (beyond the range of a double), a decimal comma, surrounding spaces, and
    // empty text.
    void coordinates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("decimal") << "19.4326" << true;
        QTest::newRow("negative") << "-33.4569" << true;
        QTest::newRow("whole") << "19.0" << true;
        QTest::newRow("exponent") << "5e-7" << true;
        QTest::newRow("edge") << "90.0" << true;
        QTest::newRow("beyond") << "90.0001" << false;
        QTest::newRow("nan") << "nan" << false;
        QTest::newRow("infinity") << "1e400" << false;
        QTest::newRow("comma") << "19,43" << false;
        QTest::newRow("spaces") << " 19.4" << false;
        QTest::newRow("empty") << "" << false;
    }

    void coordinates()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        // Only whether a value came back is checked, not the number itself.
        QCOMPARE(valid::latitude(text).has_value(), ok);
    }

    // Jobs committed together: a failing job (even one that wrote something first) takes nothing
    // with it, and every other job of its batch is stored.
    void writerIsolatesFailingJobs()
    {
        QTemporaryDir dir;
        // The store is a fresh SQLite file in a temporary directory, so the meta table starts with
        // no job keys.
        const auto location = StoreLocation::parse(dir.filePath(QStringLiteral("w.db")), nullptr);
        Store store(*location);
        QString error;
        QVERIFY2(store.open(&error), qPrintable(error));
        // Job 0 holds the writer back, and jobs 1 to 23 split by i % 3: seven fail (3, 6, …, 21),
        // eight are refused (1, 4, …, 22), and eight succeed (2, 5, …, 23).
        constexpr int jobs = 24;
        // Each worker thread increments this just before it submits, and job 0 spins until all 23
        // have done so.
        std::atomic<int> submitted{0};
        std::vector<WriteOutcome> outcomes(jobs);
        {
            // The writer lives only in this block, so it is destroyed after every thread has
            // joined and before the store is read.
            Writer writer(store);
            std::vector<std::thread> threads;
            // The first job holds the writer until the others are queued, so they share a batch.
            threads.emplace_back([&] {
                outcomes[0] = writer.submit([&](Session&) {
                    while (submitted.load() < jobs - 1)
                        std::this_thread::yield();
                    return WriteOutcome::done();
                });
            });
            for (int i = 1; i < jobs; ++i) {
                threads.emplace_back([&, i] {
                    ++submitted;
                    // Each job first writes its own key, so a job that fails later has already
                    // written something, and the batch has to undo it.
                    outcomes[size_t(i)] = writer.submit([i](Session& session) {
                        const QString key = QStringLiteral("job-%1").arg(i);
                        if (!session.execute("INSERT INTO meta (key, value) VALUES (?, 'x')",
                                             {key}))
                            return WriteOutcome::failed(session.lastError());
                        // Failing jobs insert into a table that does not exist, so their earlier
                        // key insert must be rolled back.
                        if (i % 3 == 0 && !session.execute("INSERT INTO no_such_table VALUES (1)"))
                            return WriteOutcome::failed(session.lastError());
                        if (i % 3 == 1)
                            return WriteOutcome::refused(QStringLiteral("no"));
                        return WriteOutcome::done();
                    });
                });
            }
            for (auto& thread : threads)
                thread.join();
        }
        // Each key is counted one by one, and the count must be 0 for a failed job and 1 for any
        // other.
        for (int i = 1; i < jobs; ++i) {
            const auto rows = store.session().select("SELECT COUNT(*) FROM meta WHERE key = ?",
                                                     {QStringLiteral("job-%1").arg(i)});
            QVERIFY(rows);
            const auto expected = i % 3 == 0   ? WriteOutcome::Kind::Failed
                                  : i % 3 == 1 ? WriteOutcome::Kind::Refused
                                               : WriteOutcome::Kind::Done;
            QVERIFY2(outcomes[size_t(i)].kind == expected, qPrintable(QString::number(i)));
            // A refused job's writes stay: refusing is the job's answer, not a failure.
            QCOMPARE(rows->front().value(0).toInt(), i % 3 == 0 ? 0 : 1);
        }
    }

    // displayName accepts accented letters. It rejects the separators the reply layout uses ("##",
    // "**", "---"), a trailing '-', line breaks, and names that are only spaces.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("accented") << "Almacén Central" << true;
        QTest::newRow("field separator") << "A##B" << false;
        QTest::newRow("item separator") << "A**B" << false;
        QTest::newRow("item end") << "A---B" << false;
        QTest::newRow("trailing dash joins the end marker") << "Norte-" << false;
        QTest::newRow("line break") << "A\nB" << false;
        QTest::newRow("blank") << "   " << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QCOMPARE(valid::displayName(name), ok);
    }
};

// Runs under QCoreApplication; none of these tests needs a GUI.
QTEST_GUILESS_MAIN(ServerUnitsTest)
#include "tst_serverunits.moc"
