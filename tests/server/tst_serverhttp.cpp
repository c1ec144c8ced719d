// The service's endpoints over HTTP, against the real checador-server on a loopback port.
// Runs on SQLite, and on a throw-away PostgreSQL server when CHECADOR_TEST_DB=postgres.

#include "kioskclient.h"
#include "postgres.h"
#include "serverprocess.h"

#include <png.h>
#include <store.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <future>
#include <thread>

using namespace server;

namespace {
// The same text answers both an unknown password and another company's worker. The tests use it to
// show the reply does not tell those two cases apart.
const QString kWrongWorker = QStringLiteral("La contraseña de trabajador no es correcta.");
// Reply for any account string that does not identify a company: a bare identifier, an SQL
// fragment or an unknown value.
const QString kNoCompany = QStringLiteral(
    "Este equipo no tiene una empresa válida. Cierra la sesión e inicia sesión de nuevo.");

// Deterministic 32×24 gradient PNG. Every call returns the same bytes, so photoSubmission can
// compare the stored photo with a fresh call.
QByteArray smallPng()
{
    return png::encodeRgb(
        32, 24, [](int x, int y) { return quint32((x * 8) << 16 | (y * 10) << 8 | 0x40); });
}

// A fixed header, 600 filler bytes and two closing bytes. badSubmission sends it under a .png file
// name to show that the content, not the name, is judged.
QByteArray jpegBytes()
{
    // The start of a JFIF file: what a camera pipeline writing JPEG would send.
    return QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb004300") +
           QByteArray(600, '\x11') + QByteArray::fromHex("ffd9");
}

// Every error reply must be a plain sentence: non-empty, without the "##" separator that success
// replies use, and ending in a full stop. For example "1##Ana López" fails and "La fecha no es
// válida." passes.
bool isSentence(const QString& text)
{
    return !text.isEmpty() && !text.contains(QLatin1String("##")) &&
           text.endsWith(QLatin1Char('.'));
}
} // namespace

// One fixture runs for the whole class, and records pile up across slots. Tests therefore add
// their own workers or compare counts before and after rather than absolute totals.
class ServerHttpTest : public QObject {
    Q_OBJECT

private:
    // Null unless the suites run on PostgreSQL; storeFor and olderSchemaIsUpgraded branch on it.
    std::unique_ptr<TemporaryPostgres> m_postgres;
    std::unique_ptr<ServerProcess> m_server; // the password limit is out of the way here
    std::unique_ptr<ServerProcess> m_rules; // default limit, short cooling-off and duplicate window
    std::unique_ptr<Store> m_store;         // direct look into the main server's data

    // On SQLite it returns an empty location and the server chooses its own store. On PostgreSQL
    // it creates a named database, and a failure aborts the whole process with qFatal because no
    // later slot could run.
    QString storeFor(const QString& name)
    {
        if (!m_postgres)
            return {};
        QString error;
        const auto connection = m_postgres->createDatabase(name, &error);
        if (!connection)
            qFatal("cannot create database %s: %s", qPrintable(name), qPrintable(error));
        return *connection;
    }

    // A new client per call, so no connection state carries over between requests.
    KioskClient kiosk() const { return KioskClient(m_server->baseUrl()); }
    ServerProcess::Company demo() const { return m_server->company(QStringLiteral("demo")); }
    ServerProcess::Company plain() const
    {
        return m_server->company(QStringLiteral("demo-sin-sucursales"));
    }
    // Unknown names give a default Worker with an empty password. A typo in a name then shows up
    // as an "empty password" reply rather than a crash.
    ServerProcess::Worker worker(const QString& name) const
    {
        for (const auto& w : m_server->workers()) {
            if (w.name == name)
                return w;
        }
        return {};
    }

    // Returns the first column of the first row, or -1 when the query fails or returns no rows.
    qint64 count(const char* sql)
    {
        const auto rows = m_store->session().select(sql);
        return rows && !rows->empty() ? rows->front().value(0).toLongLong() : -1;
    }

    // A new worker of "demo" with a known password, added through the command line.
    QString addWorker(const QString& name, const QString& password)
    {
        QByteArray output;
        const int code = m_server->runCommand(
            {QStringLiteral("add-worker"), QStringLiteral("--company"), QStringLiteral("demo"),
             QStringLiteral("--name"), name, QStringLiteral("--password-stdin"),
             QStringLiteral("--entry"), QStringLiteral("00:00"), QStringLiteral("--exit"),
             QStringLiteral("23:59")},
            &output, password.toUtf8() + '\n');
        if (code != 0)
            qWarning("add-worker failed: %s", output.constData());
        return password;
    }

    // Fields value1 to value8, in order: account, latitude, longitude, kind ("1" entry, "2" exit
    // in the history checks), an always-empty field, worker password, branch id and mode. The
    // default position is used unless empty strings are passed.
    static FormFields submission(const QString& account, const QString& password,
                                 const QString& kind, const QString& branch, const QString& mode,
                                 const QString& latitude = QStringLiteral("19.4326"),
                                 const QString& longitude = QStringLiteral("-99.1332"))
    {
        return {{QStringLiteral("value1"), account},   {QStringLiteral("value2"), latitude},
                {QStringLiteral("value3"), longitude}, {QStringLiteral("value4"), kind},
                {QStringLiteral("value5"), QString()}, {QStringLiteral("value6"), password},
                {QStringLiteral("value7"), branch},    {QStringLiteral("value8"), mode}};
    }

    // Fields for confirmar_trabajador.php; branch and mode both default to "1", a branch that
    // exists in the demo data with that mode.
    static FormFields check(const QString& account, const QString& password,
                            const QString& branch = QStringLiteral("1"),
                            const QString& mode = QStringLiteral("1"))
    {
        return {{QStringLiteral("trabajador"), password},
                {QStringLiteral("empresa"), account},
                {QStringLiteral("sucursal"), branch},
                {QStringLiteral("configuracion"), mode}};
    }

    // Asks registros.php for one worker's records on one ISO day, identified by company account
    // plus worker password.
    HttpReply historyOf(const KioskClient& client, const QString& account, const QString& password,
                        const QString& day)
    {
        return client.form(QStringLiteral("registros.php"),
                           {{QStringLiteral("usuario"), account},
                            {QStringLiteral("fecha"), day},
                            {QStringLiteral("passtrabus"), password}});
    }

    // Today's date in the America/Mexico_City zone, as an ISO string. The history checks expect
    // the records just made to fall on this day.
    static QString today()
    {
        return QDateTime::currentDateTime()
            .toTimeZone(QTimeZone("America/Mexico_City"))
            .date()
            .toString(Qt::ISODate);
    }

private slots:
    // PostgreSQL must be running before either storeFor call. m_server gets a lockout limit of
    // 1000 so the many wrong-password rows never lock it. m_rules gets short values so the lockout
    // and duplicate tests can wait them out.
    void initTestCase()
    {
        if (testsUsePostgres()) {
            m_postgres = std::make_unique<TemporaryPostgres>();
            QString error;
            QVERIFY2(m_postgres->start(&error), qPrintable(error));
        }
        m_server = std::make_unique<ServerProcess>(
            ServerProcess::Options{storeFor(QStringLiteral("http_main")),
                                   {QStringLiteral("--lockout-attempts"), QStringLiteral("1000")},
                                   true});
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_rules = std::make_unique<ServerProcess>(
            ServerProcess::Options{storeFor(QStringLiteral("http_rules")),
                                   {QStringLiteral("--lockout-period"), QStringLiteral("2"),
                                    QStringLiteral("--duplicate-window"), QStringLiteral("2")},
                                   true});
        QVERIFY2(m_rules->start(), qPrintable(m_rules->errorString()));
        // A null error pointer: a parse failure is caught by the QVERIFY on the optional alone.
        const auto location = StoreLocation::parse(m_server->database(), nullptr);
        QVERIFY(location);
        m_store = std::make_unique<Store>(*location);
        QString error;
        QVERIFY2(m_store->open(&error), qPrintable(error));
    }

    // The direct store closes first and the servers next. PostgreSQL goes last because both
    // servers' databases live in it.
    void cleanupTestCase()
    {
        m_store.reset();
        m_rules.reset();
        m_server.reset();
        m_postgres.reset();
    }

    // ---- login -------------------------------------------------------------------------------

    void loginAccepted()
    {
        // A successful login is ten "##"-separated fields. Field 0 is "1", field 1 is the account
        // the other endpoints take, fields 2–5 are colours, fields 6–7 are image URLs, field 8 is
        // "1" and field 9 is the branch list.
        const KioskClient client = kiosk();
        const HttpReply reply = client.form(QStringLiteral("ingresar.php"),
                                            {{QStringLiteral("pass"), demo().password},
                                             {QStringLiteral("idemp"), QStringLiteral("demo")}});
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.contentType.contains("charset=utf-8"));
        const QStringList fields = reply.text().split(QStringLiteral("##"));
        QCOMPARE(fields.size(), 10);
        QCOMPARE(fields[0], QStringLiteral("1"));
        QCOMPARE(fields[1], demo().account);
        // Upper-case six-digit hex only, for example "#1A2B3C"; "#1a2b3c" would fail.
        static const QRegularExpression colour(QStringLiteral("^#[0-9A-F]{6}$"));
        for (int i = 2; i <= 5; ++i)
            QVERIFY2(colour.match(fields[i]).hasMatch(), qPrintable(fields[i]));
        QCOMPARE(fields[8], QStringLiteral("1"));

        // The demo company's images are served by the service itself.
        for (int i : {6, 7}) {
            // Only the path of the returned URL is fetched, through the same client, which checks
            // that the image really comes from this server.
            const QUrl image(fields[i]);
            QVERIFY2(
                fields[i].startsWith(m_server->baseUrl().toString() + QStringLiteral("/imagenes/")),
                qPrintable(fields[i]));
            const HttpReply png = client.get(image.path());
            QCOMPARE(png.status, 200);
            QCOMPARE(png.contentType, QByteArray("image/png"));
            QVERIFY(png::isValid(png.body));
        }

        // Four branches, one per mode, each "name**mode**id---".
        const QStringList items = fields[9].split(QStringLiteral("---"));
        QCOMPARE(items.size(), 5);
        QCOMPARE(items.last(), QString());
        QStringList modes;
        for (int i = 0; i < 4; ++i) {
            const QStringList parts = items[i].split(QStringLiteral("**"));
            QCOMPARE(parts.size(), 3);
            QVERIFY(!parts[0].isEmpty());
            QVERIFY(parts[2].toLongLong() > 0);
            modes << parts[1];
        }
        QCOMPARE(modes, QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                     QStringLiteral("4")}));
        // The fourth branch, the one with mode 4, must be named "Almacén".
        QVERIFY(items[3].startsWith(QStringLiteral("Almacén**4**")));
    }

    // A company with no branches gets relative image paths instead of server URLs, and an empty
    // branch list as field 9.
    void loginWithoutBranches()
    {
        const HttpReply reply =
            kiosk().form(QStringLiteral("ingresar.php"),
                         {{QStringLiteral("pass"), plain().password},
                          {QStringLiteral("idemp"), QStringLiteral("demo-sin-sucursales")}});
        const QStringList fields = reply.text().split(QStringLiteral("##"));
        QCOMPARE(fields.size(), 10);
        QCOMPARE(fields[0], QStringLiteral("1"));
        QCOMPARE(fields[1], plain().account);
        QCOMPARE(fields[6], QStringLiteral("imagenes/login.png"));
        QCOMPARE(fields[7], QStringLiteral("imagenes/logo.png"));
        QCOMPARE(fields[8], QStringLiteral("1"));
        QCOMPARE(fields[9], QString());
    }

    // Wrong password, unknown company, another company's password and SQL in either field all get
    // one identical message. Only empty input has its own text.
    void loginRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral(
            "El identificador de empresa o la contraseña de administrador no son correctos.");
        QTest::newRow("wrong password")
            << QStringLiteral("not-the-password") << QStringLiteral("demo") << wrong;
        QTest::newRow("unknown company")
            << QStringLiteral("whatever1") << QStringLiteral("nadie") << wrong;
        // The empty password in this row is a placeholder; loginRefused swaps in the other
        // company's real password by data tag.
        QTest::newRow("other company's password") << QString() << QStringLiteral("demo") << wrong;
        QTest::newRow("sql in identifier")
            << QStringLiteral("x") << QStringLiteral("demo' OR '1'='1") << wrong;
        QTest::newRow("sql in password")
            << QStringLiteral("' OR ''='") << QStringLiteral("demo") << wrong;
        QTest::newRow("empty")
            << QString() << QString()
            << QStringLiteral(
                   "Escribe el identificador de empresa y la contraseña de administrador.");
    }

    void loginRefused()
    {
        QFETCH(QString, password);
        QFETCH(QString, company);
        QFETCH(QString, message);
        // Swaps in the branch-less company's real admin password, so "demo" is tried with a valid
        // password of the wrong company.
        if (QTest::currentDataTag() == QLatin1String("other company's password"))
            password = plain().password;
        const HttpReply reply =
            kiosk().form(QStringLiteral("ingresar.php"),
                         {{QStringLiteral("pass"), password}, {QStringLiteral("idemp"), company}});
        QCOMPARE(reply.text(), message);
        QVERIFY(isSentence(reply.text()));
    }

    // ---- sign-out ----------------------------------------------------------------------------

    void logout_data()
    {
        // "{demo}" is a placeholder that logout replaces with the demo company's account or admin
        // password. sign-out needs the account string, so the bare identifier is refused as an
        // unknown company.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reply");
        QTest::newRow("right password")
            << QStringLiteral("{demo}") << QStringLiteral("{demo}") << QStringLiteral("1");
        QTest::newRow("wrong password")
            << QStringLiteral("{demo}") << QStringLiteral("nope")
            << QStringLiteral("La contraseña de administrador no es correcta.");
        QTest::newRow("empty password")
            << QStringLiteral("{demo}") << QString()
            << QStringLiteral("Escribe la contraseña de administrador.");
        QTest::newRow("bare identifier as account")
            << QStringLiteral("demo") << QStringLiteral("{demo}")
            << QStringLiteral("La empresa de este equipo no existe en el servicio.");
        // A made-up account that begins with the real identifier must still be refused as unknown.
        QTest::newRow("forged account")
            << QStringLiteral("demo.aaaaaaaaaaaaaaaaaaaa") << QStringLiteral("{demo}")
            << QStringLiteral("La empresa de este equipo no existe en el servicio.");
    }

    void logout()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, reply);
        if (account == QLatin1String("{demo}"))
            account = demo().account;
        if (password == QLatin1String("{demo}"))
            password = demo().password;
        QCOMPARE(kiosk()
                     .form(QStringLiteral("salir.php"), {{QStringLiteral("usuario"), account},
                                                         {QStringLiteral("pass"), password}})
                     .text(),
                 reply);
    }

    // ---- worker check ------------------------------------------------------------------------

    void workerCheck_data()
    {
        // A valid check answers "1##" plus the worker's name. An empty branch is accepted for a
        // company that has branches too.
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reply");
        const QString ana = worker(QStringLiteral("Ana López")).password;
        const QString diego = worker(QStringLiteral("Diego Herrera")).password;
        const QString d = demo().account;
        QTest::newRow("worker at a branch")
            << d << ana << QStringLiteral("1") << QStringLiteral("1")
            << QStringLiteral("1##Ana López");
        QTest::newRow("worker without branch")
            << d << ana << QString() << QStringLiteral("1") << QStringLiteral("1##Ana López");
        QTest::newRow("company without branches")
            << plain().account << diego << QString() << QStringLiteral("1")
            << QStringLiteral("1##Diego Herrera");
        // Diego belongs to the branch-less company, so under the demo account he gets the same
        // text as a wrong password.
        QTest::newRow("worker of another company")
            << d << diego << QStringLiteral("1") << QStringLiteral("1") << kWrongWorker;
        QTest::newRow("wrong password") << d << QStringLiteral("000000x") << QStringLiteral("2")
                                        << QStringLiteral("2") << kWrongWorker;
        QTest::newRow("sql in password")
            << d << QStringLiteral("' OR '1'='1") << QStringLiteral("1") << QStringLiteral("1")
            << kWrongWorker;
        QTest::newRow("empty password")
            << d << QString() << QStringLiteral("1") << QStringLiteral("1")
            << QStringLiteral("Escribe tu contraseña de trabajador.");
        QTest::newRow("bare identifier as account")
            << QStringLiteral("demo") << ana << QStringLiteral("1") << QStringLiteral("1")
            << kNoCompany;
        QTest::newRow("sql in account") << QStringLiteral("x' OR 1=1 --") << ana
                                        << QStringLiteral("1") << QStringLiteral("1") << kNoCompany;
        // An unknown id and an SQL fragment in the branch field get the same branch message.
        QTest::newRow("unknown branch")
            << d << ana << QStringLiteral("999") << QStringLiteral("1")
            << QStringLiteral("La sucursal de este equipo no existe. Inicia sesión de nuevo.");
        QTest::newRow("sql in branch")
            << d << ana << QStringLiteral("1 OR 1=1") << QStringLiteral("1")
            << QStringLiteral("La sucursal de este equipo no existe. Inicia sesión de nuevo.");
        // Mode 5 is outside the four modes the demo branches use.
        QTest::newRow("invalid mode")
            << d << ana << QStringLiteral("1") << QStringLiteral("5")
            << QStringLiteral(
                   "El modo de registro de este equipo no es válido. Inicia sesión de nuevo.");
    }

    void workerCheck()
    {
        QFETCH(QString, company);
        QFETCH(QString, password);
        QFETCH(QString, branch);
        QFETCH(QString, mode);
        QFETCH(QString, reply);
        // Every row, refusals included, must come back with status 200 and a UTF-8 body; only the
        // text differs.
        const HttpReply answer = kiosk().form(QStringLiteral("confirmar_trabajador.php"),
                                              check(company, password, branch, mode));
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.contentType.contains("charset=utf-8"));
        QCOMPARE(answer.text(), reply);
    }

    // Each row names an endpoint and one field it needs. missingFields then sends all the other
    // known fields, so that absence is the only problem.
    void missingFields_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("missing");
        QTest::newRow("login") << QStringLiteral("ingresar.php") << QStringLiteral("idemp");
        QTest::newRow("sign-out") << QStringLiteral("salir.php") << QStringLiteral("pass");
        QTest::newRow("worker check")
            << QStringLiteral("confirmar_trabajador.php") << QStringLiteral("configuracion");
        QTest::newRow("submission")
            << QStringLiteral("subir_media.php") << QStringLiteral("value6");
        QTest::newRow("notice") << QStringLiteral("avisero.php") << QStringLiteral("es");
        QTest::newRow("history") << QStringLiteral("registros.php") << QStringLiteral("fecha");
        QTest::newRow("profile") << QStringLiteral("datos_perfil.php") << QStringLiteral("usuario");
    }

    void missingFields()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, missing);
        const qint64 before = count("SELECT COUNT(*) FROM records");
        // The union of the field names of all endpoints, so every endpoint gets every field it
        // reads except the one left out.
        static const QStringList all = {
            QStringLiteral("pass"),          QStringLiteral("idemp"),   QStringLiteral("usuario"),
            QStringLiteral("trabajador"),    QStringLiteral("empresa"), QStringLiteral("sucursal"),
            QStringLiteral("configuracion"), QStringLiteral("value1"),  QStringLiteral("value2"),
            QStringLiteral("value3"),        QStringLiteral("value4"),  QStringLiteral("value5"),
            QStringLiteral("value6"),        QStringLiteral("value7"),  QStringLiteral("value8"),
            QStringLiteral("passtra"),       QStringLiteral("es"),      QStringLiteral("fecha")};
        FormFields fields;
        for (const QString& name : all) {
            if (name != missing)
                fields.append({name, QStringLiteral("1")});
        }
        const HttpReply reply = kiosk().form(endpoint, fields);
        QVERIFY2(reply.text().startsWith(QStringLiteral("Faltan datos en la solicitud: ")),
                 qPrintable(reply.text()));
        // The reply must name the missing field, and no record may be written.
        QVERIFY(reply.text().contains(missing));
        QCOMPARE(count("SELECT COUNT(*) FROM records"), before);
    }

    // ---- submission --------------------------------------------------------------------------

    void formSubmissionAndHistory()
    {
        // Bruno's entry is sent with branch id and mode "2" and the default position. It must be
        // stored and then listed with that branch's name and address.
        const KioskClient client = kiosk();
        const QString bruno = worker(QStringLiteral("Bruno Díaz")).password;
        QCOMPARE(client
                     .form(QStringLiteral("subir_media.php"),
                           submission(demo().account, bruno, QStringLiteral("1"),
                                      QStringLiteral("2"), QStringLiteral("2")))
                     .text(),
                 QStringLiteral("1"));

        // The same type again within two minutes is refused, naming the first one's time.
        const HttpReply again = client.form(QStringLiteral("subir_media.php"),
                                            submission(demo().account, bruno, QStringLiteral("1"),
                                                       QStringLiteral("2"), QStringLiteral("2")));
        QVERIFY2(again.text().startsWith(QStringLiteral("Ya registraste tu Entrada a las ")),
                 qPrintable(again.text()));

        // The other type is a new registration; mode 4 carries no position.
        QCOMPARE(
            client
                .form(QStringLiteral("subir_media.php"),
                      submission(demo().account, bruno, QStringLiteral("2"), QStringLiteral("4"),
                                 QStringLiteral("4"), QString(), QString()))
                .text(),
            QStringLiteral("1"));

        const HttpReply history = historyOf(client, demo().account, bruno, today());
        QVERIFY(history.contentType.startsWith("application/json"));
        const QJsonArray list = QJsonDocument::fromJson(history.body).array();
        QCOMPARE(list.size(), 2);
        static const QRegularExpression colour(QStringLiteral("^#[0-9A-F]{6}$"));
        // Accepts an optional sign, two-digit hours and minutes 00–59, for example "+01:05" or
        // "-00:30".
        static const QRegularExpression difference(QStringLiteral("^[+-]?[0-9]{2}:[0-5][0-9]$"));
        for (const QJsonValue& value : list) {
            const QJsonObject record = value.toObject();
            for (const char* key : {"id", "nombre", "fecha", "colre", "registro", "hora", "coldif",
                                    "diferencia", "sucursal", "direccion"})
                QVERIFY2(record.value(QLatin1String(key)).isString(), key);
            QCOMPARE(record[QStringLiteral("nombre")].toString(), QStringLiteral("Bruno Díaz"));
            QVERIFY(colour.match(record[QStringLiteral("colre")].toString()).hasMatch());
            QVERIFY(colour.match(record[QStringLiteral("coldif")].toString()).hasMatch());
            QVERIFY2(difference.match(record[QStringLiteral("diferencia")].toString()).hasMatch(),
                     qPrintable(record[QStringLiteral("diferencia")].toString()));
        }
        // The list is expected oldest first: the entry from the first submission, then the exit.
        const QJsonObject entry = list[0].toObject();
        QCOMPARE(entry[QStringLiteral("registro")].toString(), QStringLiteral("Entrada"));
        QCOMPARE(entry[QStringLiteral("sucursal")].toString(), QStringLiteral("Norte"));
        QCOMPARE(entry[QStringLiteral("direccion")].toString(),
                 QStringLiteral("Av. Insurgentes Norte 1500, Ciudad de México"));
        // The duplicate refusal must name the first entry's time as hh:mm, which is the first five
        // characters of its "hora".
        QVERIFY(again.text().contains(entry[QStringLiteral("hora")].toString().left(5)));
        const QJsonObject exit = list[1].toObject();
        QCOMPARE(exit[QStringLiteral("registro")].toString(), QStringLiteral("Salida"));
        QCOMPARE(exit[QStringLiteral("sucursal")].toString(), QStringLiteral("Almacén"));
        // Mode 4 has no position, so the address shows the fixed "Sin ubicación".
        QCOMPARE(exit[QStringLiteral("direccion")].toString(), QStringLiteral("Sin ubicación"));
    }

    // Uses a newly added worker so both the entry and the exit are the worker's first of the day
    // and cannot hit the duplicate window.
    void photoSubmission()
    {
        const KioskClient client = kiosk();
        const QString password =
            addWorker(QStringLiteral("Fernanda Gil"), QStringLiteral("foto-1234"));
        const qint64 photos = count("SELECT COUNT(*) FROM record_photos");
        // Mode 1: photo and position; mode 3: photo only. Both as the kiosk sends them.
        QCOMPARE(client
                     .multipart(QStringLiteral("subir_media.php"),
                                submission(demo().account, password, QStringLiteral("1"),
                                           QStringLiteral("1"), QStringLiteral("1")),
                                smallPng())
                     .text(),
                 QStringLiteral("1"));
        QCOMPARE(client
                     .multipart(QStringLiteral("subir_media.php"),
                                submission(demo().account, password, QStringLiteral("2"),
                                           QStringLiteral("3"), QStringLiteral("3"), QString(),
                                           QString()),
                                smallPng())
                     .text(),
                 QStringLiteral("1"));
        // Each photo submission adds exactly one photo row.
        QCOMPARE(count("SELECT COUNT(*) FROM record_photos"), photos + 2);
        // The newest record's photo is the mode 3 exit just sent. It must equal the uploaded bytes
        // exactly.
        const auto stored =
            m_store->session().select("SELECT p.png FROM record_photos p JOIN records r ON r.id = "
                                      "p.record_id ORDER BY r.id DESC LIMIT 1");
        QVERIFY(stored && !stored->empty());
        QCOMPARE(stored->front().value(0).toByteArray(), smallPng());

        const QJsonArray list =
            QJsonDocument::fromJson(historyOf(client, demo().account, password, today()).body)
                .array();
        QCOMPARE(list.size(), 2);
        // Branch id 1 in the demo data is "Matriz".
        QCOMPARE(list[0].toObject()[QStringLiteral("sucursal")].toString(),
                 QStringLiteral("Matriz"));
        // An entry expected at 00:00 is late, an exit expected at 23:59 is early.
        QCOMPARE(list[0].toObject()[QStringLiteral("colre")].toString(), QStringLiteral("#C62828"));
    }

    // A company without branches gets an empty branch id; the mode 1 position must still be shown,
    // since there is no branch address to show instead.
    void positionShownWithoutBranch()
    {
        const KioskClient client = kiosk();
        const QString diego = worker(QStringLiteral("Diego Herrera")).password;
        QCOMPARE(client
                     .multipart(QStringLiteral("subir_media.php"),
                                submission(plain().account, diego, QStringLiteral("1"), QString(),
                                           QStringLiteral("1"), QStringLiteral("20.6597"),
                                           QStringLiteral("-103.3496")),
                                smallPng())
                     .text(),
                 QStringLiteral("1"));
        const QJsonArray list =
            QJsonDocument::fromJson(historyOf(client, plain().account, diego, today()).body)
                .array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].toObject()[QStringLiteral("sucursal")].toString(),
                 QStringLiteral("Sin sucursal"));
        // Coordinates are printed with six decimals, so "20.6597" becomes "20.659700".
        QCOMPARE(list[0].toObject()[QStringLiteral("direccion")].toString(),
                 QStringLiteral("20.659700, -103.349600"));
    }

    // "{ok}" stands for Ana's valid password. Every row must leave the record and photo counts
    // unchanged, whatever the reason for the refusal.
    void badSubmission_data()
    {
        QTest::addColumn<bool>("multipart");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QByteArray good = smallPng();
        const QString notPng = QStringLiteral("La foto no es una imagen PNG válida.");
        const QString badPosition =
            QStringLiteral("La ubicación del equipo no es válida. Espera a que se tome la "
                           "ubicación e inténtalo de nuevo.");
        const QString badName = QStringLiteral("El nombre del archivo de la foto no es válido.");
        const QString ok = QStringLiteral("{ok}");
        QTest::newRow("jpeg") << true << jpegBytes() << QStringLiteral("captura.png") << "1"
                              << "1"
                              << "19.4" << ok << notPng;
        QTest::newRow("garbage") << true << QByteArray("not an image at all")
                                 << QStringLiteral("captura.png") << "1"
                                 << "1"
                                 << "19.4" << ok << notPng;
        // The last 20 bytes are cut off.
        QTest::newRow("truncated png")
            << true << good.left(good.size() - 20) << QStringLiteral("captura.png") << "1"
            << "1"
            << "19.4" << ok << notPng;
        // One byte is altered with the size unchanged, so the file still has the right start and
        // length but no longer holds valid image data.
        QByteArray flipped = good;
        flipped[40] = char(flipped[40] ^ 0x5a);
        QTest::newRow("corrupted png") << true << flipped << QStringLiteral("captura.png") << "1"
                                       << "1"
                                       << "19.4" << ok << notPng;
        // Mode 3 needs no position, so the only problem in this row is the empty photo.
        QTest::newRow("empty file") << true << QByteArray() << QStringLiteral("captura.png") << "1"
                                    << "3"
                                    << "" << ok << notPng;
        QTest::newRow("path in file name")
            << true << good << QStringLiteral("../../etc/cron.d/x.png") << "1"
            << "1"
            << "19.4" << ok << badName;
        QTest::newRow("absolute file name")
            << true << good << QStringLiteral("/tmp/captura.png") << "1"
            << "1"
            << "19.4" << ok << badName;
        // Ten bytes over 4 MiB. The content is not a PNG either, yet the size message is expected,
        // so the size check comes first.
        QTest::newRow("photo too large")
            << true << QByteArray(4 * 1024 * 1024 + 10, 'x') << QStringLiteral("captura.png") << "1"
            << "1"
            << "19.4" << ok
            << QStringLiteral("La foto es demasiado grande: el máximo es de 4 MiB.");
        // Sent as a plain form with no file part at all.
        QTest::newRow("mode 1 without photo")
            << false << QByteArray() << QString() << "1"
            << "1"
            << "19.4" << ok << QStringLiteral("Falta la foto del registro. Vuelve a intentarlo.");
        // Mode 2 requires a position. These rows cover a non-number, a latitude outside ±90, a
        // value that overflows to infinity, and an empty value.
        QTest::newRow("latitude not a number") << false << QByteArray() << QString() << "1"
                                               << "2"
                                               << "abc" << ok << badPosition;
        QTest::newRow("latitude out of range") << false << QByteArray() << QString() << "1"
                                               << "2"
                                               << "91.0" << ok << badPosition;
        QTest::newRow("latitude infinite") << false << QByteArray() << QString() << "1"
                                           << "2"
                                           << "1e999" << ok << badPosition;
        QTest::newRow("latitude missing") << false << QByteArray() << QString() << "1"
                                          << "2"
                                          << "" << ok << badPosition;
        // Kind "3" is neither of the two accepted kinds.
        QTest::newRow("unknown type")
            << false << QByteArray() << QString() << "3"
            << "4"
            << "" << ok
            << QStringLiteral("El tipo de registro no es válido: debe ser Entrada o Salida.");
        QTest::newRow("sql in type")
            << false << QByteArray() << QString() << "1'); DELETE FROM records; --"
            << "4"
            << "" << ok
            << QStringLiteral("El tipo de registro no es válido: debe ser Entrada o Salida.");
        // Mode 9 makes badSubmission fall back to branch "1", so only the mode is wrong.
        QTest::newRow("invalid mode")
            << false << QByteArray() << QString() << "1"
            << "9"
            << "" << ok
            << QStringLiteral(
                   "El modo de registro de este equipo no es válido. Inicia sesión de nuevo.");
        QTest::newRow("wrong worker") << false << QByteArray() << QString() << "1"
                                      << "4"
                                      << ""
                                      << "nadie-123" << kWrongWorker;
        QTest::newRow("sql in worker password") << false << QByteArray() << QString() << "1"
                                                << "4"
                                                << ""
                                                << "' OR 1=1 --" << kWrongWorker;
    }

    void badSubmission()
    {
        QFETCH(bool, multipart);
        QFETCH(QByteArray, file);
        QFETCH(QString, fileName);
        QFETCH(QString, kind);
        QFETCH(QString, mode);
        QFETCH(QString, latitude);
        QFETCH(QString, password);
        QFETCH(QString, message);
        if (password == QLatin1String("{ok}"))
            password = worker(QStringLiteral("Ana López")).password;
        // Branch ids 1 to 4 carry modes 1 to 4 in the demo data.
        const QString branch = mode.toInt() >= 1 && mode.toInt() <= 4 ? mode : QStringLiteral("1");
        // Longitude is only sent when a latitude is, so rows with an empty latitude send no
        // position at all.
        const FormFields fields =
            submission(demo().account, password, kind, branch, mode, latitude,
                       latitude.isEmpty() ? QString() : QStringLiteral("-99.1"));
        const qint64 records = count("SELECT COUNT(*) FROM records");
        const qint64 photos = count("SELECT COUNT(*) FROM record_photos");
        const HttpReply reply =
            multipart ? kiosk().multipart(QStringLiteral("subir_media.php"), fields, file, fileName)
                      : kiosk().form(QStringLiteral("subir_media.php"), fields);
        QCOMPARE(reply.text(), message);
        QCOMPARE(count("SELECT COUNT(*) FROM records"), records);
        QCOMPARE(count("SELECT COUNT(*) FROM record_photos"), photos);
    }

    // Eight identical entries go out at once from separate threads. Exactly one may be answered
    // "1"; the others must get the duplicate refusal, and the history must list one record.
    void concurrentDuplicatesStoreOne()
    {
        const QString password =
            addWorker(QStringLiteral("Gerardo Soto"), QStringLiteral("doble-5678"));
        const FormFields fields =
            submission(demo().account, password, QStringLiteral("1"), QStringLiteral("4"),
                       QStringLiteral("4"), QString(), QString());
        // Every future is read with get() before this function returns, so the captured `fields`
        // outlives all the threads.
        std::vector<std::future<HttpReply>> replies;
        for (int i = 0; i < 8; ++i)
            replies.push_back(std::async(std::launch::async, [&] {
                return kiosk().form(QStringLiteral("subir_media.php"), fields);
            }));
        int stored = 0;
        for (auto& reply : replies) {
            const QString text = reply.get().text();
            if (text == QLatin1String("1"))
                ++stored;
            else
                QVERIFY2(text.startsWith(QStringLiteral("Ya registraste tu Entrada")),
                         qPrintable(text));
        }
        QCOMPARE(stored, 1);
        QCOMPARE(QJsonDocument::fromJson(historyOf(kiosk(), demo().account, password, today()).body)
                     .array()
                     .size(),
                 1);
    }

    // ---- malformed requests ------------------------------------------------------------------

    void malformedRequest_data()
    {
        // These rows are raw posts to full paths, not endpoint names, so the body, headers and
        // path can be malformed on purpose.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        const QByteArray form = "application/x-www-form-urlencoded; charset=utf-8";
        const QString check = QStringLiteral("/relvanateam/php/confirmar_trabajador.php");
        // The body is only about 20 KB and still gets 413, so plain form bodies have a far lower
        // limit than the 7 MiB multipart row below.
        QTest::newRow("form body too large")
            << check << QByteArray("trabajador=") + QByteArray(20000, 'a') << form << 413;
        QTest::newRow("request too large")
            << QStringLiteral("/relvanateam/php/subir_media.php")
            << QByteArray(7 * 1024 * 1024, 'a') << QByteArray("multipart/form-data; boundary=xyz")
            << 413;
        QTest::newRow("bad percent escape")
            << check << QByteArray("trabajador=%zz&empresa=a&sucursal=&configuracion=1") << form
            << 400;
        QTest::newRow("invalid utf-8")
            << check << QByteArray("trabajador=%ff%fe&empresa=a&sucursal=&configuracion=1") << form
            << 400;
        // A repeated field counts as malformed (400) and is not resolved by taking either value.
        QTest::newRow("field given twice")
            << check << QByteArray("trabajador=1&trabajador=2&empresa=a&sucursal=&configuracion=1")
            << form << 400;
        QTest::newRow("unknown media type") << check << QByteArray("{\"trabajador\":\"1\"}")
                                            << QByteArray("application/json") << 415;
        QTest::newRow("unknown endpoint") << QStringLiteral("/relvanateam/php/borrar_todo.php")
                                          << QByteArray("a=1") << form << 404;
        // A path that climbs out with ".." gets 404 like any unknown endpoint.
        QTest::newRow("path outside") << QStringLiteral("/relvanateam/php/../../etc/passwd")
                                      << QByteArray("a=1") << form << 404;
    }

    void malformedRequest()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        const qint64 records = count("SELECT COUNT(*) FROM records");
        // Afterwards the reply must be a plain sentence, no record may be added, and a normal
        // worker check must still succeed.
        const HttpReply reply = kiosk().post(path, body, contentType);
        QCOMPARE(reply.status, status);
        QVERIFY2(isSentence(reply.text()), qPrintable(reply.text()));
        QCOMPARE(count("SELECT COUNT(*) FROM records"), records);
        // The server is still there and answers.
        QCOMPARE(kiosk()
                     .form(QStringLiteral("confirmar_trabajador.php"),
                           check(demo().account, worker(QStringLiteral("Ana López")).password))
                     .text(),
                 QStringLiteral("1##Ana López"));
    }

    // ---- history, notices, profile, pages ----------------------------------------------------

    void historyMessages_data()
    {
        // "{demo}" and "{ana}" are replaced in historyMessages. A day with no records answers the
        // literal text "null", not an empty list.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reply");
        QTest::newRow("no records that day") << "{demo}"
                                             << "2001-02-03"
                                             << "{ana}"
                                             << "null";
        QTest::newRow("unknown worker") << "{demo}"
                                        << "2001-02-03"
                                        << "999999"
                                        << "El trabajador no existe";
        QTest::newRow("empty password") << "{demo}"
                                        << "2001-02-03"
                                        << ""
                                        << "El trabajador no existe";
        // February 30 has the right date format but is not a real day, and must be refused.
        QTest::newRow("impossible day") << "{demo}"
                                        << "2024-02-30"
                                        << "{ana}"
                                        << "La fecha no es válida.";
        QTest::newRow("sql in day") << "{demo}"
                                    << "2024-01-01' OR '1'='1"
                                    << "{ana}"
                                    << "La fecha no es válida.";
        QTest::newRow("unknown account") << "demo"
                                         << "2024-01-01"
                                         << "{ana}" << kNoCompany;
    }

    void historyMessages()
    {
        QFETCH(QString, account);
        QFETCH(QString, day);
        QFETCH(QString, password);
        QFETCH(QString, reply);
        if (account == QLatin1String("{demo}"))
            account = demo().account;
        if (password == QLatin1String("{ana}"))
            password = worker(QStringLiteral("Ana López")).password;
        QCOMPARE(historyOf(kiosk(), account, password, day).text(), reply);
    }

    // Elena belongs to the branch-less company. An unknown password answers "0", the same as
    // having no notice. Elena's first request gets the notice, and her second on the same day gets
    // "0" again.
    void noticeOncePerDay()
    {
        const KioskClient client = kiosk();
        const QString elena = worker(QStringLiteral("Elena Márquez")).password;
        auto ask = [&](const QString& password) {
            const HttpReply reply = client.form(QStringLiteral("avisero.php"),
                                                {{QStringLiteral("usuario"), plain().account},
                                                 {QStringLiteral("passtra"), password},
                                                 {QStringLiteral("es"), QStringLiteral("1")}});
            return QJsonDocument::fromJson(reply.body).object();
        };
        QCOMPARE(ask(QStringLiteral("999999"))[QStringLiteral("respuesta")].toString(),
                 QStringLiteral("0"));
        const QJsonObject first = ask(elena);
        QCOMPARE(first[QStringLiteral("respuesta")].toString(), QStringLiteral("1"));
        for (const char* key : {"coltit", "fondotit", "titulo", "mensaje"})
            QVERIFY2(first.value(QLatin1String(key)).isString(), key);
        QCOMPARE(first[QStringLiteral("titulo")].toString(), QStringLiteral("Aviso del taller"));
        // The message is passed on with its HTML markup, for example "<b>viernes</b>".
        QVERIFY(
            first[QStringLiteral("mensaje")].toString().contains(QStringLiteral("<b>viernes</b>")));
        QCOMPARE(ask(elena)[QStringLiteral("respuesta")].toString(), QStringLiteral("0"));
    }

    // Adds a notice for demo branch 3, valid from yesterday, so it is active whatever today's date
    // is.
    void noticeForOneBranch()
    {
        QByteArray output;
        QCOMPARE(m_server->runCommand({QStringLiteral("add-notice"), QStringLiteral("--company"),
                                       QStringLiteral("demo"), QStringLiteral("--branch"),
                                       QStringLiteral("3"), QStringLiteral("--title"),
                                       QStringLiteral("Solo Sur"), QStringLiteral("--message"),
                                       QStringLiteral("<p>Sur</p>"), QStringLiteral("--from"),
                                       QDate::currentDate().addDays(-1).toString(Qt::ISODate)},
                                      &output),
                 0);
        const KioskClient client = kiosk();
        const QString south = addWorker(QStringLiteral("Hugo Sur"), QStringLiteral("sur-0001"));
        const QString north =
            addWorker(QStringLiteral("Irene Norte"), QStringLiteral("norte-0001"));
        // Hugo registers at branch 3 and Irene at branch 2. These registrations decide which
        // branch notices each of them is shown.
        QCOMPARE(client
                     .multipart(QStringLiteral("subir_media.php"),
                                submission(demo().account, south, QStringLiteral("1"),
                                           QStringLiteral("3"), QStringLiteral("3"), QString(),
                                           QString()),
                                smallPng())
                     .text(),
                 QStringLiteral("1"));
        QCOMPARE(client
                     .form(QStringLiteral("subir_media.php"),
                           submission(demo().account, north, QStringLiteral("1"),
                                      QStringLiteral("2"), QStringLiteral("2")))
                     .text(),
                 QStringLiteral("1"));
        // Asks three times and keeps the titles of the replies that carry a notice. That is enough
        // to receive up to two notices and then confirm that no further one follows.
        auto titles = [&](const QString& password) {
            QStringList seen;
            for (int i = 0; i < 3; ++i) {
                const QJsonObject reply =
                    QJsonDocument::fromJson(client
                                                .form(QStringLiteral("avisero.php"),
                                                      {{QStringLiteral("usuario"), demo().account},
                                                       {QStringLiteral("passtra"), password},
                                                       {QStringLiteral("es"), QStringLiteral("1")}})
                                                .body)
                        .object();
                if (reply[QStringLiteral("respuesta")].toString() == QLatin1String("1"))
                    seen << reply[QStringLiteral("titulo")].toString();
            }
            return seen;
        };
        // Hugo gets the branch notice before the company one. Irene, at another branch, never sees
        // the branch notice.
        QCOMPARE(titles(south),
                 QStringList({QStringLiteral("Solo Sur"), QStringLiteral("Aviso de la empresa")}));
        QCOMPARE(titles(north), QStringList({QStringLiteral("Aviso de la empresa")}));
    }

    // Every profile field must be a string, and the photo must be served by this server as a valid
    // PNG.
    void profile()
    {
        const KioskClient client = kiosk();
        const HttpReply reply = client.form(QStringLiteral("datos_perfil.php"),
                                            {{QStringLiteral("usuario"), demo().account}});
        QVERIFY(reply.contentType.startsWith("application/json"));
        const QJsonObject profile = QJsonDocument::fromJson(reply.body).object();
        for (const char* key : {"imagen", "nombre", "idrelvana", "puesto", "correo", "telmovil",
                                "telfijo", "pais", "estado", "ciudad", "direccion"})
            QVERIFY2(profile.value(QLatin1String(key)).isString(), key);
        QCOMPARE(profile[QStringLiteral("idrelvana")].toString(), QStringLiteral("demo"));
        QCOMPARE(profile[QStringLiteral("nombre")].toString(),
                 QStringLiteral("Laura Méndez Ortega"));
        const QUrl photo(profile[QStringLiteral("imagen")].toString());
        QCOMPARE(photo.path(), QStringLiteral("/imagenes/foto-perfil.png"));
        QVERIFY(png::isValid(client.get(photo.path()).body));

        const HttpReply unknown =
            client.form(QStringLiteral("datos_perfil.php"),
                        {{QStringLiteral("usuario"), QStringLiteral("demo")}});
        // The profile endpoint also refuses a bare identifier as an unknown company.
        QCOMPARE(unknown.text(), kNoCompany);
    }

    // The privacy page must be HTML and state the photo retention period. Image paths for an
    // unknown company or an unknown file must give 404.
    void pages()
    {
        const KioskClient client = kiosk();
        const HttpReply privacy = client.get(QStringLiteral("/privacidad.php"));
        QCOMPARE(privacy.status, 200);
        QVERIFY(privacy.contentType.startsWith("text/html"));
        QVERIFY(privacy.text().contains(QStringLiteral("Aviso de privacidad")));
        QVERIFY(
            privacy.text().contains(QStringLiteral("Las fotografías de los registros: 90 días")));
        QCOMPARE(client.get(QStringLiteral("/imagenes/empresas/nadie/logo.png")).status, 404);
        QCOMPARE(client.get(QStringLiteral("/imagenes/empresas/demo/otra.png")).status, 404);
    }

    // ---- rules: cooling-off periods and the duplicate window (short ones on m_rules) ----------

    void workerLockout()
    {
        // Runs on m_rules, whose data has its own passwords, so Ana's password is looked up there
        // rather than on m_server.
        const KioskClient client(m_rules->baseUrl());
        const auto d = m_rules->company(QStringLiteral("demo"));
        QString ana;
        for (const auto& w : m_rules->workers())
            if (w.name == QStringLiteral("Ana López"))
                ana = w.password;
        auto checkWith = [&](const QString& password) {
            return client
                .form(QStringLiteral("confirmar_trabajador.php"), check(d.account, password))
                .text();
        };
        // Failures below the limit are forgotten after a success.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(checkWith(QStringLiteral("mal-%1").arg(i)), kWrongWorker);
        // A success after four failures clears them, so the next five failures start counting from
        // zero.
        QCOMPARE(checkWith(ana), QStringLiteral("1##Ana López"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(checkWith(QStringLiteral("mal-%1").arg(i)), kWrongWorker);
        // The sixth attempt is refused, even with the right password, and so is a submission.
        QVERIFY(checkWith(ana).startsWith(
            QStringLiteral("Demasiados intentos fallidos desde este equipo. Espera 1 minuto")));
        // The lockout also blocks submissions and history requests from the same client, not just
        // worker checks.
        QVERIFY(client
                    .form(QStringLiteral("subir_media.php"),
                          submission(d.account, ana, QStringLiteral("1"), QStringLiteral("4"),
                                     QStringLiteral("4"), QString(), QString()))
                    .text()
                    .startsWith(QStringLiteral("Demasiados intentos fallidos")));
        QVERIFY(historyOf(client, d.account, ana, today())
                    .text()
                    .startsWith(QStringLiteral("Demasiados intentos fallidos")));
        // Another company is not affected.
        const auto p = m_rules->company(QStringLiteral("demo-sin-sucursales"));
        QCOMPARE(client
                     .form(QStringLiteral("confirmar_trabajador.php"),
                           check(p.account, QStringLiteral("mal"), QString()))
                     .text(),
                 kWrongWorker);
        // After the cooling-off period the right password works again.
        QTRY_COMPARE_WITH_TIMEOUT(checkWith(ana), QStringLiteral("1##Ana López"), 15000);
    }

    // Five failed admin logins on the branch-less company and five failed sign-outs on demo. After
    // them the right password is refused for both, until the cooling-off period ends.
    void adminLockout()
    {
        const KioskClient client(m_rules->baseUrl());
        const auto p = m_rules->company(QStringLiteral("demo-sin-sucursales"));
        const auto d = m_rules->company(QStringLiteral("demo"));
        auto login = [&](const QString& password) {
            return client
                .form(QStringLiteral("ingresar.php"),
                      {{QStringLiteral("pass"), password}, {QStringLiteral("idemp"), p.id}})
                .text();
        };
        auto logout = [&](const QString& password) {
            return client
                .form(QStringLiteral("salir.php"),
                      {{QStringLiteral("usuario"), d.account}, {QStringLiteral("pass"), password}})
                .text();
        };
        for (int i = 0; i < 5; ++i) {
            // Only checks that the login did not succeed, without pinning the refusal text.
            QVERIFY(!login(QStringLiteral("mal")).startsWith(QStringLiteral("1##")));
            QCOMPARE(logout(QStringLiteral("mal")),
                     QStringLiteral("La contraseña de administrador no es correcta."));
        }
        QVERIFY(login(p.password).startsWith(QStringLiteral("Demasiados intentos fallidos")));
        QVERIFY(logout(d.password).startsWith(QStringLiteral("Demasiados intentos fallidos")));
        QTRY_VERIFY_WITH_TIMEOUT(login(p.password).startsWith(QStringLiteral("1##")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(logout(d.password), QStringLiteral("1"), 15000);
    }

    // The second identical entry falls inside the duplicate window. Polling then shows that the
    // same entry is accepted again once the window has passed.
    void duplicateWindowEnds()
    {
        const KioskClient client(m_rules->baseUrl());
        const auto d = m_rules->company(QStringLiteral("demo"));
        QString bruno;
        for (const auto& w : m_rules->workers())
            if (w.name == QStringLiteral("Bruno Díaz"))
                bruno = w.password;
        const FormFields fields =
            submission(d.account, bruno, QStringLiteral("1"), QStringLiteral("4"),
                       QStringLiteral("4"), QString(), QString());
        QCOMPARE(client.form(QStringLiteral("subir_media.php"), fields).text(),
                 QStringLiteral("1"));
        QVERIFY(client.form(QStringLiteral("subir_media.php"), fields)
                    .text()
                    .startsWith(QStringLiteral("Ya registraste")));
        // Polled until stored; the flag keeps the poll from storing a second one.
        bool stored = false;
        // QTRY may evaluate the expression again after it first succeeds. Once stored is true, no
        // further request is sent.
        auto attempt = [&] {
            if (!stored)
                stored = client.form(QStringLiteral("subir_media.php"), fields).text() ==
                         QLatin1String("1");
            return stored;
        };
        QTRY_VERIFY_WITH_TIMEOUT(attempt(), 15000);
    }

    // ---- schema ------------------------------------------------------------------------------

    void olderSchemaIsUpgraded()
    {
        // The temporary directory only matters on SQLite, where it holds the old database file.
        QTemporaryDir dir;
        const QString text = m_postgres ? storeFor(QStringLiteral("upgrade"))
                                        : dir.filePath(QStringLiteral("old.db"));
        const auto location = StoreLocation::parse(text, nullptr);
        QVERIFY(location);
        QString error;
        {
            Store old(*location);
            // The second argument opens the store at schema version 1. The insert uses only
            // columns that exist in that version.
            QVERIFY2(old.open(&error, 1), qPrintable(error));
            QCOMPARE(old.schemaVersion(), 1);
            QVERIFY(old.session().execute("INSERT INTO companies (identifier, name, admin_hash, "
                                          "color_background, color_button, color_button_text,"
                                          " color_icons, login_image, logo_image, default_mode, "
                                          "time_zone) VALUES ('vieja', 'Vieja', 'x', '#000000',"
                                          " '#000000', '#000000', '#000000', '', '', '1', 'UTC')"));
            // The select must fail because the auth_failures table does not exist in version 1.
            QVERIFY(!old.session().select("SELECT COUNT(*) FROM auth_failures"));
        }
        {
            // Reopening with the default upgrades the store to the latest schema. The old company
            // row must survive, and auth_failures must now exist.
            Store current(*location);
            QVERIFY2(current.open(&error), qPrintable(error));
            QCOMPARE(current.schemaVersion(), Store::kLatestSchema);
            const auto rows =
                current.session().select("SELECT name FROM companies WHERE identifier = 'vieja'");
            QVERIFY(rows && rows->size() == 1);
            QVERIFY(current.session().select("SELECT COUNT(*) FROM auth_failures"));
            // Marks the store as version 99, a schema newer than this code knows.
            QVERIFY(current.session().execute("UPDATE schema_version SET version = 99"));
        }
        Store newer(*location);
        // A store newer than this code must be refused, with "newer" in the error text.
        QVERIFY(!newer.open(&error));
        QVERIFY2(error.contains(QStringLiteral("newer")), qPrintable(error));
    }
};

// Generates main() for the test object without a GUI application.
QTEST_GUILESS_MAIN(ServerHttpTest)
#include "tst_serverhttp.moc"
