// The service client against a real loopback server: what goes on the wire, byte for byte, and
// how each exchange ends.

#include "scriptedserver.h"
#include "service/serviceclient.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using Reply = ScriptedServer::Reply;
using Kind = RequestOutcome::Kind;

namespace {

// Each endpoint lives under this folder of the base URL, so scripted paths and expected targets
// are built as Php + endpoint.
const QString Php = QStringLiteral("/relvanateam/php/");

// Collects the one outcome of a request, connected after the call returned as callers do.
struct Outcome {
    // The spies attach only after the client call has returned. This works because the outcome is
    // always delivered later from the event loop, never inside the call.
    explicit Outcome(PendingRequest* request)
        : finished(request, &PendingRequest::finished)
        , destroyed(request, &QObject::destroyed)
    {
    }
    // When the spy already holds the signal, no waiting happens; otherwise it waits up to ten
    // seconds.
    RequestOutcome wait()
    {
        // On timeout, a failure outcome whose text marks the test as the source is returned, so
        // the caller's kind and text checks report the miss.
        if (finished.isEmpty() && !finished.wait(10'000))
            return RequestOutcome::failure(QStringLiteral("test: no outcome"));
        // Reading the first argument as RequestOutcome needs the metatype registered in
        // initTestCase.
        return finished.first().first().value<RequestOutcome>();
    }
    QSignalSpy finished;
    QSignalSpy destroyed;
};

// Kinds are compared as names so that a failing QCOMPARE prints a readable kind instead of a bare
// number.
QByteArray kindName(Kind kind)
{
    switch (kind) {
    case Kind::Reply:
        return "Reply";
    case Kind::Timeout:
        return "Timeout";
    case Kind::ConnectionFailure:
        return "ConnectionFailure";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// The photo file as the camera leaves it: "captura.png" in the given folder. Empty when it could
// not be written.
QString writePhoto(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("captura.png"));
    QFile file(path);
    // A short write also counts as failure, so callers that check for an empty path never upload a
    // partial photo.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

class TestServiceClient : public QObject {
    Q_OBJECT

private slots:
    // QSignalSpy can only store RequestOutcome arguments once the type is registered with the
    // meta-type system.
    void initTestCase() { qRegisterMetaType<RequestOutcome>(); }
    // Every test function gets a fresh server, network manager and client with a 2000 ms limit.
    // Tests that need another limit replace `client` themselves.
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        QVERIFY(server->isListening());
        network = std::make_unique<QNetworkAccessManager>();
        client = std::make_unique<ServiceClient>(network.get(), server->baseUrl(), 2000ms);
    }
    // The client holds a raw pointer to the network manager, so the client goes first, the manager
    // second and the server last.
    void cleanup()
    {
        client.reset();
        network.reset();
        server.reset();
    }

    void formRequestsOnTheWire_data();
    void formRequestsOnTheWire();
    void multipartUploadOnTheWire();
    void missingFieldIsFailureWithoutSending_data();
    void missingFieldIsFailureWithoutSending();
    void replyTextDecoding_data();
    void replyTextDecoding();
    void statusIsNotExaminedForForms();
    void threeHundredsAreRepliesNotRedirects();
    void multipartReplies_data();
    void multipartReplies();
    void unreadablePhotoIsFailure();
    void lateReplyIsTimeoutAndChangesNothing();
    void requestsWithoutLimitWait_data();
    void requestsWithoutLimitWait();
    void refusedPortIsConnectionFailure();
    void droppedConnectionIsConnectionFailure();
    void truncatedBodyIsConnectionFailure();
    void oversizedReplyIsConnectionFailure_data();
    void oversizedReplyIsConnectionFailure();
    void workerCheckWithoutNameIsFailure();
    void eachRequestOnItsOwnConnection();
    void noCookiesAreKept();
    void clientGoneMidRequest();
    void baseUrlFromEnvironment();

private:
    // Declaration order matches init's creation order, and cleanup releases them in reverse.
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<QNetworkAccessManager> network;
    std::unique_ptr<ServiceClient> client;
};

// Every form request: the path, the content type and the exact body, with spaces and accented
// letters in the fields, in the order the service reads them.
void TestServiceClient::formRequestsOnTheWire_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");

    // The client's fields go out URL-encoded in UTF-8: spaces become "+" and every non-ASCII byte
    // is percent-encoded.
    QTest::newRow("login") << "login"
                           << "ingresar.php"
                           << QByteArray(
                                  "pass=Contrase%C3%B1a+de+Pe%C3%B1a&idemp=Empresa+%C3%91+1");
    QTest::newRow("login, empty fields") << "login-empty"
                                         << "ingresar.php" << QByteArray("pass=&idemp=");
    QTest::newRow("logout") << "logout"
                            << "salir.php" << QByteArray("usuario=acme&pass=a%26b%3Dc%2Bd+%25");
    QTest::newRow("worker check") << "checkWorker"
                                  << "confirmar_trabajador.php"
                                  << QByteArray("trabajador=%C3%A1%C3%A9%C3%AD%C3%B3%C3%BA+%C3%BC&"
                                                "empresa=acme&sucursal=&configuracion=2");
    // The seven fields passed to submit fill value1–value4 and value6–value8, and value5 is always
    // sent empty. Only "*", "-", "." and "_" stay literal: the input "*-._~!'()" keeps the first
    // four and percent-encodes the rest, and "/" becomes %2F.
    QTest::newRow("submission as a form")
        << "submit"
        << "subir_media.php"
        << QByteArray("value1=acme&value2=19.4326&value3=-99.1332&value4=2&value5=&"
                      "value6=*-._%7E%21%27%28%29&value7=s%2F1&value8=4");
    QTest::newRow("notice") << "notice"
                            << "avisero.php" << QByteArray("usuario=acme&passtra=x+y&es=1");
    QTest::newRow("history") << "history"
                             << "registros.php"
                             << QByteArray("usuario=acme&fecha=2024-03-07&passtrabus=");
    // A character outside the Basic Multilingual Plane comes out as its four UTF-8 bytes.
    QTest::newRow("profile") << "profile"
                             << "datos_perfil.php" << QByteArray("usuario=Se%C3%B1or+%F0%9F%98%80");
}

void TestServiceClient::formRequestsOnTheWire()
{
    QFETCH(QString, operation);
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);

    server->answer(Php + endpoint, Reply::text("1##"));
    PendingRequest* request = nullptr;
    // An unknown operation name leaves request null, and the QVERIFY below fails the row.
    if (operation == "login")
        request = client->login(u"Contraseña de Peña"_qs, u"Empresa Ñ 1"_qs);
    else if (operation == "login-empty")
        request = client->login(QString(), QString());
    else if (operation == "logout")
        request = client->logout(u"acme"_qs, u"a&b=c+d %"_qs);
    else if (operation == "checkWorker")
        request = client->checkWorker(u"áéíóú ü"_qs, u"acme"_qs, u""_qs, u"2"_qs);
    else if (operation == "submit")
        request = client->submit({u"acme"_qs, u"19.4326"_qs, u"-99.1332"_qs, u"2"_qs,
                                  u"*-._~!'()"_qs, u"s/1"_qs, u"4"_qs});
    else if (operation == "notice")
        request = client->notice(u"acme"_qs, u"x y"_qs, u"1"_qs);
    else if (operation == "history")
        request = client->history(u"acme"_qs, u"2024-03-07"_qs, u""_qs);
    else if (operation == "profile")
        request = client->profile(u"Señor 😀"_qs);
    QVERIFY(request);

    Outcome outcome(request);
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"1##"_qs);
    QCOMPARE(result.status, 200);

    QCOMPARE(server->requests().size(), 1);
    const ScriptedServer::Request received = server->lastRequest();
    QCOMPARE(received.method, QByteArray("POST"));
    QCOMPARE(received.target, (Php + endpoint).toUtf8());
    // A form body carries an explicit utf-8 charset, and Content-Length must equal the exact
    // encoded body size.
    QCOMPARE(received.header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(received.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(received.body, body);
    // The client never sends a Cookie header, not even on its first request.
    QVERIFY(!received.hasHeader("Cookie"));
}

void TestServiceClient::multipartUploadOnTheWire()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Bytes that would trip a text-minded encoder: NUL, CR LF, a lone dash pair, high bytes.
    const QByteArray photo("\x89PNG\r\n\x1a\n\0\0--\r\n\xff\xfe tail", 22);
    // The photo was built with an explicit length of 22, so its embedded NUL bytes stay in the
    // array; a char* constructor would stop at the first NUL.
    const QString path = writePhoto(dir, photo);
    QVERIFY(!path.isEmpty());

    server->answer(Php + "subir_media.php", Reply::text("1"));
    Outcome outcome(client->submitWithPhoto(
        {u"acme"_qs, u"19.0"_qs, u"-99.5"_qs, u"1"_qs, u"contraseña ñ"_qs, u"7"_qs, u"1"_qs},
        path));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"1"_qs);

    const ScriptedServer::Request received = server->lastRequest();
    QCOMPARE(received.method, QByteArray("POST"));
    QCOMPARE(received.target, QByteArray("/relvanateam/php/subir_media.php"));
    const QByteArray contentType = received.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    QVERIFY2(contentType.startsWith(prefix), contentType.constData());
    // The boundary is taken from the header: it must be at least 16 characters long and must not
    // occur in the photo bytes, or the body could not be split.
    const QByteArray boundary = contentType.mid(prefix.size());
    QVERIFY(boundary.size() >= 16);
    QVERIFY(!photo.contains(boundary));

    // Each text part is the boundary line, a Content-Disposition naming the field, a blank line,
    // the raw value and CR LF.
    auto part = [&](const char* name, const QByteArray& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value + "\r\n";
    };
    // Text values are sent as raw UTF-8, not percent-encoded. value5 is again empty. The file part
    // comes last, under the name "file" with the file's own name and an octet-stream type, and the
    // body closes with the boundary followed by "--".
    const QByteArray expected =
        part("value1", "acme") + part("value2", "19.0") + part("value3", "-99.5") +
        part("value4", "1") + part("value5", "") +
        part("value6", "contrase\xc3\xb1"
                       "a \xc3\xb1") +
        part("value7", "7") + part("value8", "1") + "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"captura.png\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        photo + "\r\n--" + boundary + "--\r\n";
    QCOMPARE(received.body, expected);
    QCOMPARE(received.header("Content-Length"), QByteArray::number(expected.size()));

    // A new upload draws a new boundary.
    Outcome second(client->submitWithPhoto(
        {u"acme"_qs, u""_qs, u""_qs, u"2"_qs, u"p"_qs, u"7"_qs, u"3"_qs}, path));
    // Comparing the whole Content-Type header compares the two boundaries, since the rest of it is
    // fixed.
    QCOMPARE(kindName(second.wait().kind), QByteArray("Reply"));
    QVERIFY(server->lastRequest().header("Content-Type") != contentType);
}

// Each row passes std::nullopt for one field, and the failure text has to name that field's wire
// name.
void TestServiceClient::missingFieldIsFailureWithoutSending_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("field");
    QTest::newRow("login pass") << "login"
                                << "pass";
    QTest::newRow("worker check sucursal") << "checkWorker"
                                           << "sucursal";
    QTest::newRow("form submission value6") << "submit"
                                            << "value6";
    QTest::newRow("multipart submission value1") << "submitWithPhoto"
                                                 << "value1";
    QTest::newRow("history usuario") << "history"
                                     << "usuario";
}

void TestServiceClient::missingFieldIsFailureWithoutSending()
{
    QFETCH(QString, operation);
    QFETCH(QString, field);
    QTemporaryDir dir;
    // Only the submitWithPhoto row uses the photo, but every row writes it so the row under test
    // cannot fail for lack of a file.
    const QString photo = writePhoto(dir, "png");
    QVERIFY(!photo.isEmpty());

    PendingRequest* request = nullptr;
    if (operation == "login")
        request = client->login(std::nullopt, u"e"_qs);
    else if (operation == "checkWorker")
        request = client->checkWorker(u"t"_qs, u"e"_qs, std::nullopt, u"1"_qs);
    else if (operation == "submit")
        request =
            client->submit({u"e"_qs, u"1.0"_qs, u"2.0"_qs, u"1"_qs, std::nullopt, u""_qs, u"2"_qs});
    else if (operation == "submitWithPhoto")
        request = client->submitWithPhoto(
            {std::nullopt, u""_qs, u""_qs, u"1"_qs, u"p"_qs, u""_qs, u"3"_qs}, photo);
    else if (operation == "history")
        request = client->history(std::nullopt, u"2024-01-01"_qs, u"p"_qs);
    QVERIFY(request);

    // Never delivered inside the call: connecting afterwards still sees the outcome.
    Outcome outcome(request);
    // Nothing is delivered during the call itself; the outcome arrives only once the event loop
    // runs inside wait.
    QCOMPARE(outcome.finished.size(), 0);
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("ConnectionFailure"));
    QVERIFY2(result.text.contains(field), qPrintable(result.text));
    QCOMPARE(outcome.finished.size(), 1);
    // The request object deletes itself after finishing. Deletion is deferred, hence QTRY.
    QTRY_COMPARE(outcome.destroyed.size(), 1);
    // The check happens before anything is sent, so no connection is ever opened.
    QCOMPARE(server->connectionCount(), 0);
    QVERIFY(server->requests().isEmpty());
}

// Form replies are read in the charset their Content-Type names, ISO-8859-1 otherwise.
void TestServiceClient::replyTextDecoding_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isReply");
    QTest::addColumn<QString>("text");

    // The literal is split so that the "a" after the escape is not read as another hex digit of
    // it.
    const QByteArray utf8Enye = "Pe\xc3\xb1"
                                "a";
    // Read as ISO-8859-1, each of the two UTF-8 bytes of ñ becomes a separate character.
    QTest::newRow("no content type: ISO-8859-1") << QByteArray() << utf8Enye << true << u"PeÃ±a"_qs;
    QTest::newRow("no charset: ISO-8859-1")
        << QByteArray("text/html") << utf8Enye << true << u"PeÃ±a"_qs;
    // A named charset other than UTF-8, ISO-8859-1 or US-ASCII is ignored and the bytes are read
    // as ISO-8859-1, so byte 0x80 becomes U+0080.
    QTest::newRow("other charset: ISO-8859-1") << QByteArray("text/plain; charset=windows-1252")
                                               << QByteArray("\x80") << true << u"\u0080"_qs;
    QTest::newRow("UTF-8") << QByteArray("text/html; charset=UTF-8") << utf8Enye << true
                           << u"Peña"_qs;
    // The charset parameter is found whatever the case of its name, with quotes and trailing space
    // removed.
    QTest::newRow("UTF-8 quoted, odd spacing")
        << QByteArray("text/plain;Charset=\"utf-8\" ") << utf8Enye << true << u"Peña"_qs;
    // A leading byte-order mark is kept in the text as U+FEFF, not stripped.
    QTest::newRow("UTF-8 keeps a byte order mark") << QByteArray("text/plain; charset=utf-8")
                                                   << QByteArray("\xef\xbb\xbf"
                                                                 "1")
                                                   << true << u"\uFEFF1"_qs;
    QTest::newRow("ISO-8859-1 named") << QByteArray("text/plain; charset=ISO-8859-1")
                                      << QByteArray("Pe\xf1"
                                                    "a")
                                      << true << u"Peña"_qs;
    QTest::newRow("US-ASCII") << QByteArray("text/plain; charset=us-ascii") << QByteArray("1##ok")
                              << true << u"1##ok"_qs;
    QTest::newRow("empty body") << QByteArray("text/html; charset=UTF-8") << QByteArray() << true
                                << QString();
    // Bytes that are not valid in the named charset make the outcome a ConnectionFailure with a
    // description. They are never turned into replacement characters.
    QTest::newRow("invalid UTF-8") << QByteArray("text/html; charset=utf-8")
                                   << QByteArray("Pe\xf1"
                                                 "a")
                                   << false << QString();
    QTest::newRow("overlong UTF-8")
        << QByteArray("text/html; charset=utf-8") << QByteArray("\xc0\xaf") << false << QString();
    QTest::newRow("UTF-8 surrogate") << QByteArray("text/html; charset=utf-8")
                                     << QByteArray("\xed\xa0\x80") << false << QString();
    QTest::newRow("truncated UTF-8")
        << QByteArray("text/html; charset=utf-8") << QByteArray("ok\xc3") << false << QString();
    QTest::newRow("byte above 127 in US-ASCII")
        << QByteArray("text/plain; charset=US-ASCII") << utf8Enye << false << QString();
}

void TestServiceClient::replyTextDecoding()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, isReply);
    QFETCH(QString, text);

    // logout is used as a form request whose reply text is passed back unchanged apart from
    // decoding.
    server->answer(Php + "salir.php", Reply::text(body, 200, contentType));
    Outcome outcome(client->logout(u"acme"_qs, u"secret"_qs));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind),
             isReply ? QByteArray("Reply") : QByteArray("ConnectionFailure"));
    if (isReply)
        QCOMPARE(result.text, text);
    else
        QVERIFY(!result.text.isEmpty());
}

// Both requests are in flight at once, and each gets its own outcome. A form's status code is only
// reported, never turned into a failure.
void TestServiceClient::statusIsNotExaminedForForms()
{
    server->answer(Php + "subir_media.php", Reply::text("1", 500));
    server->answer(Php + "ingresar.php", Reply::text("No existe la empresa", 404));
    Outcome submission(
        client->submit({u"acme"_qs, u"1.0"_qs, u"2.0"_qs, u"1"_qs, u"p"_qs, u""_qs, u"2"_qs}));
    Outcome login(client->login(u"p"_qs, u"e"_qs));

    RequestOutcome result = submission.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"1"_qs);
    QCOMPARE(result.status, 500);
    result = login.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"No existe la empresa"_qs);
    QCOMPARE(result.status, 404);
}

void TestServiceClient::threeHundredsAreRepliesNotRedirects()
{
    // The client must not follow the Location header: the 302 itself is the reply.
    server->answer(Php + "ingresar.php",
                   Reply::text("moved", 302).withHeader("Location", "/elsewhere"));
    Outcome outcome(client->login(u"p"_qs, u"e"_qs));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"moved"_qs);
    QCOMPARE(result.status, 302);
    QCOMPARE(server->requests().size(), 1); // the POST is not repeated anywhere
}

// Multipart replies follow other rules than forms: a non-2xx status fails, a body with no charset
// is read as UTF-8, and JSON bodies are decoded.
void TestServiceClient::multipartReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isReply");
    QTest::addColumn<QString>("text"); // the reply, or a piece of the failure's description

    QTest::newRow("plain 1") << 200 << QByteArray("text/html") << QByteArray("1") << true
                             << u"1"_qs;
    QTest::newRow("UTF-8 without charset") << 200 << QByteArray("text/html")
                                           << QByteArray("Registro de Pe\xc3\xb1"
                                                         "a")
                                           << true << u"Registro de Peña"_qs;
    // Any 2xx status counts, and the text is kept verbatim, including its line break.
    QTest::newRow("1 and a line break is not 1")
        << 201 << QByteArray("text/plain") << QByteArray("1\n") << true << u"1\n"_qs;
    QTest::newRow("JSON number 1")
        << 200 << QByteArray("application/json") << QByteArray("1") << true << u"1"_qs;
    // A JSON string arrives without its quotes, and an object or array is written back in compact
    // form.
    QTest::newRow("JSON string") << 200 << QByteArray("application/json; charset=utf-8")
                                 << QByteArray("\"Ya registraste tu entrada\"") << true
                                 << u"Ya registraste tu entrada"_qs;
    QTest::newRow("JSON 1.0 is not 1")
        << 200 << QByteArray("application/json") << QByteArray("1.0") << true << u"1.0"_qs;
    QTest::newRow("JSON fraction")
        << 200 << QByteArray("application/json") << QByteArray("2.50") << true << u"2.5"_qs;
    QTest::newRow("JSON object encoded again")
        << 200 << QByteArray("application/json") << QByteArray("{ \"a\" : [1, true] }") << true
        << u"{\"a\":[1,true]}"_qs;
    // For failures the text column is a fragment the description must contain: "JSON" for a parse
    // error, the status code for a non-2xx reply, "UTF-8" for a bad encoding.
    QTest::newRow("invalid JSON") << 200 << QByteArray("application/json") << QByteArray("{oops")
                                  << false << u"JSON"_qs;
    QTest::newRow("500 with body 1")
        << 500 << QByteArray("text/html") << QByteArray("1") << false << u"500"_qs;
    QTest::newRow("404") << 404 << QByteArray("text/html") << QByteArray("1") << false << u"404"_qs;
    QTest::newRow("302") << 302 << QByteArray("text/html") << QByteArray("1") << false << u"302"_qs;
    QTest::newRow("invalid UTF-8")
        << 200 << QByteArray("text/html") << QByteArray("\xff") << false << u"UTF-8"_qs;
}

void TestServiceClient::multipartReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, isReply);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString photo = writePhoto(dir, "png");
    QVERIFY(!photo.isEmpty());
    server->answer(Php + "subir_media.php", Reply::text(body, status, contentType));
    Outcome outcome(client->submitWithPhoto(
        {u"acme"_qs, u""_qs, u""_qs, u"1"_qs, u"p"_qs, u""_qs, u"3"_qs}, photo));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind),
             isReply ? QByteArray("Reply") : QByteArray("ConnectionFailure"));
    if (isReply)
        QCOMPARE(result.text, text);
    else
        QVERIFY2(result.text.contains(text), qPrintable(result.text));
    // The status is reported on failures too.
    QCOMPARE(result.status, status);
}

void TestServiceClient::unreadablePhotoIsFailure()
{
    QTemporaryDir dir;
    // The file is never written, so reading it fails before any connection is made.
    Outcome outcome(
        client->submitWithPhoto({u"acme"_qs, u""_qs, u""_qs, u"1"_qs, u"p"_qs, u""_qs, u"3"_qs},
                                dir.filePath(QStringLiteral("captura.png"))));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("ConnectionFailure"));
    QVERIFY(!result.text.isEmpty()); // the file system's own words
    QCOMPARE(server->connectionCount(), 0);
}

void TestServiceClient::lateReplyIsTimeoutAndChangesNothing()
{
    // A 100 ms limit against a reply delayed by 600 ms forces the timeout.
    client = std::make_unique<ServiceClient>(network.get(), server->baseUrl(), 100ms);
    server->answer(Php + "ingresar.php", Reply::text("1##late").withDelay(600ms));
    QSignalSpy done(server.get(), &ScriptedServer::replyDone);

    QElapsedTimer clock;
    clock.start();
    Outcome outcome(client->login(u"p"_qs, u"e"_qs));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Timeout"));
    QCOMPARE(result.text, u"Connection Timeout"_qs);
    // The timeout must not fire before the limit has passed.
    QVERIFY(clock.elapsed() >= 100);

    // The server answers later; nothing more reaches the caller.
    QVERIFY(done.wait(5000));
    // After the server has sent its late reply, the request object is gone and finished is still
    // counted only once.
    QTRY_COMPARE(outcome.destroyed.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(outcome.finished.size(), 1);
}

// The history, the profile and the photo upload have no time limit.
void TestServiceClient::requestsWithoutLimitWait_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("history") << "history";
    QTest::newRow("profile") << "profile";
    QTest::newRow("upload with photo") << "submitWithPhoto";
}

void TestServiceClient::requestsWithoutLimitWait()
{
    QFETCH(QString, operation);
    // The 50 ms limit is far below the 400 ms delay, so a Reply proves the operation sets no
    // limit.
    client = std::make_unique<ServiceClient>(network.get(), server->baseUrl(), 50ms);
    QTemporaryDir dir;
    const QString photo = writePhoto(dir, "png");
    QVERIFY(!photo.isEmpty());
    // All three endpoints are scripted, so each row finds its own.
    for (const char* endpoint : {"registros.php", "datos_perfil.php", "subir_media.php"})
        server->answer(Php + endpoint, Reply::text("null").withDelay(400ms));

    PendingRequest* request = nullptr;
    if (operation == "history")
        request = client->history(u"acme"_qs, u"2024-01-01"_qs, u"p"_qs);
    else if (operation == "profile")
        request = client->profile(u"acme"_qs);
    else
        request = client->submitWithPhoto(
            {u"acme"_qs, u""_qs, u""_qs, u"1"_qs, u"p"_qs, u""_qs, u"3"_qs}, photo);
    Outcome outcome(request);
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"null"_qs);
}

void TestServiceClient::refusedPortIsConnectionFailure()
{
    // Binding port 0 gets a free port from the system; closing it right away leaves a port that
    // refuses connections.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close(); // nothing listens there now

    ServiceClient refused(network.get(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                          2000ms);
    Outcome outcome(refused.login(u"p"_qs, u"e"_qs));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("ConnectionFailure"));
    QVERIFY(!result.text.isEmpty());
    // No HTTP reply was ever read, so the status stays 0.
    QCOMPARE(result.status, 0);
}

void TestServiceClient::droppedConnectionIsConnectionFailure()
{
    server->answer(Php + "confirmar_trabajador.php", Reply::dropped());
    Outcome outcome(client->checkWorker(u"1234"_qs, u"acme"_qs, u""_qs, u"4"_qs));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("ConnectionFailure"));
    QVERIFY(!result.text.isEmpty());
    QCOMPARE(outcome.finished.size(), 1);
    QCOMPARE(server->requests().size(), 1); // not sent again behind the caller's back
}

void TestServiceClient::truncatedBodyIsConnectionFailure()
{
    Reply cut;
    // The header announces 100 bytes but only 7 follow before the server closes, and a short body
    // must fail instead of passing on a partial text.
    cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n1##acme";
    server->answer(Php + "ingresar.php", cut);
    Outcome outcome(client->login(u"p"_qs, u"e"_qs));
    QCOMPARE(kindName(outcome.wait().kind), QByteArray("ConnectionFailure"));
}

void TestServiceClient::oversizedReplyIsConnectionFailure_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("Content-Length above the limit") << true;
    QTest::newRow("body runs until the connection closes") << false;
}

void TestServiceClient::oversizedReplyIsConnectionFailure()
{
    QFETCH(bool, announced);
    // With a 64 KiB limit, a 200 KiB body fails whether its size is announced up front or only
    // shown by the bytes as they arrive.
    client->setReplySizeLimit(64 * 1024);
    const QByteArray big(200 * 1024, 'x');
    if (announced) {
        server->answer(Php + "registros.php", Reply::text(big));
    } else {
        Reply unbounded;
        unbounded.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + big;
        server->answer(Php + "registros.php", unbounded);
    }
    Outcome outcome(client->history(u"acme"_qs, u"2024-01-01"_qs, u"p"_qs));
    const RequestOutcome result = outcome.wait();
    QCOMPARE(kindName(result.kind), QByteArray("ConnectionFailure"));
    // The failure text must name the limit in bytes, 65536.
    QVERIFY2(result.text.contains(QString::number(64 * 1024)), qPrintable(result.text));

    // Just under the limit is fine.
    server->answer(Php + "registros.php", Reply::text(QByteArray(64 * 1024, 'y')));
    Outcome fits(client->history(u"acme"_qs, u"2024-01-01"_qs, u"p"_qs));
    const RequestOutcome ok = fits.wait();
    QCOMPARE(kindName(ok.kind), QByteArray("Reply"));
    QCOMPARE(ok.text.size(), 64 * 1024);
}

void TestServiceClient::workerCheckWithoutNameIsFailure()
{
    // The three replies are used in turn, one per check below.
    server->answerInTurn(Php + "confirmar_trabajador.php",
                         {Reply::text("1"), Reply::text("1##"), Reply::text(" 1##Ana")});
    auto check = [&] {
        Outcome outcome(client->checkWorker(u"1234"_qs, u"acme"_qs, u"9"_qs, u"1"_qs));
        return outcome.wait();
    };
    // A bare "1" fails, while "1##" and " 1##Ana" come back as Reply with their text unchanged,
    // the leading space included.
    RequestOutcome result = check();
    QCOMPARE(kindName(result.kind), QByteArray("ConnectionFailure"));
    result = check();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u"1##"_qs);
    result = check();
    QCOMPARE(kindName(result.kind), QByteArray("Reply"));
    QCOMPARE(result.text, u" 1##Ana"_qs);
}

void TestServiceClient::eachRequestOnItsOwnConnection()
{
    // A JSON reply to a form request is passed on as plain text, not decoded.
    server->answer(Php + "avisero.php", Reply::json("{\"respuesta\":\"0\"}"));
    for (int i = 0; i < 3; ++i) {
        Outcome outcome(client->notice(u"acme"_qs, u"p"_qs, QString::number(i)));
        const RequestOutcome result = outcome.wait();
        QCOMPARE(kindName(result.kind), QByteArray("Reply"));
        QCOMPARE(result.text, u"{\"respuesta\":\"0\"}"_qs);
    }
    QCOMPARE(server->requests().size(), 3);
    // The loop's last pass sent i = 2, which shows up as es=2.
    QCOMPARE(server->requests().at(2).body, QByteArray("usuario=acme&passtra=p&es=2"));
    // A fresh connection each time: none that the server may have closed while idle.
    QCOMPARE(server->connectionCount(), 3);
    // The client asks the server to close each connection, which is why three requests use three
    // connections.
    QCOMPARE(server->lastRequest().header("Connection"), QByteArray("close"));
}

void TestServiceClient::noCookiesAreKept()
{
    // The server sets a cookie on each reply, and the second login must not send it back.
    server->answer(Php + "ingresar.php",
                   Reply::text("0").withHeader("Set-Cookie", "PHPSESSID=abc; Path=/"));
    Outcome first(client->login(u"p"_qs, u"e"_qs));
    QCOMPARE(kindName(first.wait().kind), QByteArray("Reply"));
    Outcome second(client->login(u"p"_qs, u"e"_qs));
    QCOMPARE(kindName(second.wait().kind), QByteArray("Reply"));
    QVERIFY(!server->lastRequest().hasHeader("Cookie"));
}

// A client torn down with requests under way delivers nothing and leaves nothing behind.
void TestServiceClient::clientGoneMidRequest()
{
    server->answer(Php + "registros.php", Reply::text("null").withDelay(300ms));
    QSignalSpy received(server.get(), &ScriptedServer::requestReceived);
    Outcome outcome(client->history(u"acme"_qs, u"2024-01-01"_qs, u"p"_qs));
    // The client is destroyed only once the server holds the request, so it is truly in flight.
    QVERIFY(received.wait(5000));
    client.reset();
    // Destroying the client destroys its pending requests at once, without waiting for the event
    // loop.
    QCOMPARE(outcome.destroyed.size(), 1);
    QSignalSpy done(server.get(), &ScriptedServer::replyDone);
    QVERIFY(done.wait(5000));
    QCoreApplication::processEvents();
    // The reply arrives after the client is gone, and no finished signal is emitted.
    QCOMPARE(outcome.finished.size(), 0);
}

void TestServiceClient::baseUrlFromEnvironment()
{
    // The variable is saved here and restored at the end, so other tests in this process keep the
    // environment they started with.
    const QByteArray saved = qgetenv("CHECADOR_SERVICE_URL");
    qputenv("CHECADOR_SERVICE_URL", "https://asistencia.example.com:8443");
    QCOMPARE(ServiceClient::baseUrlFromEnvironment(),
             QUrl(QStringLiteral("https://asistencia.example.com:8443")));
    // A value that is not a usable URL falls back to the built-in default, just as an unset
    // variable does.
    qputenv("CHECADOR_SERVICE_URL", "not a url");
    QCOMPARE(ServiceClient::baseUrlFromEnvironment(),
             QUrl(QStringLiteral(CHECADOR_DEFAULT_SERVICE_URL)));
    qunsetenv("CHECADOR_SERVICE_URL");
    QCOMPARE(ServiceClient::baseUrlFromEnvironment(),
             QUrl(QStringLiteral(CHECADOR_DEFAULT_SERVICE_URL)));
    if (!saved.isNull())
        qputenv("CHECADOR_SERVICE_URL", saved);

    // Endpoints hang under /relvanateam/php/ of the base, whatever its trailing slash.
    QCOMPARE(ServiceRequests::endpointUrl(QUrl(QStringLiteral("http://h:1/")), u"avisero.php"_qs),
             QUrl(QStringLiteral("http://h:1/relvanateam/php/avisero.php")));
    // A base with a path keeps it, and the endpoint folder is appended after it.
    QCOMPARE(ServiceRequests::endpointUrl(QUrl(QStringLiteral("https://h/base")), u"salir.php"_qs),
             QUrl(QStringLiteral("https://h/base/relvanateam/php/salir.php")));
}

QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_serviceclient.moc"
