// HTTPS: given a certificate and key, the service speaks TLS only, and the image addresses in
// its login reply use https.

#include "kioskclient.h"
#include "serverprocess.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

// Starts the real service with a freshly made certificate and key, then checks three things: a
// client that verifies the certificate can log in and read a page over TLS, the login reply's
// image address uses https, and plain HTTP on the same port gets no HTTP reply.
class ServerTlsTest : public QObject {
    Q_OBJECT

private slots:
    void servesHttpsOnly()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // A missing openssl skips the test instead of failing it, because the certificate is made
        // at run time.
        if (openssl.isEmpty())
            QSKIP("the openssl program is needed to make a test certificate");
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(openssl,
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1")});
        QVERIFY(make.waitForFinished(30000));
        // Channels are merged, so a failed openssl run shows its own messages in the test output.
        QVERIFY2(make.exitCode() == 0, make.readAll().constData());

        ServerProcess server(ServerProcess::Options{
            QString(),
            {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key},
            true});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));

        // The self-signed certificate is its own CA, so trusting only it and turning verification
        // on makes the handshake succeed only if the server presents exactly this certificate.
        httplib::SSLClient client("127.0.0.1", server.baseUrl().port());
        client.set_ca_cert_path(cert.toLocal8Bit().constData());
        client.enable_server_certificate_verification(true);
        const auto demo = server.company(QStringLiteral("demo"));
        const std::string body = KioskClient::formBody({{QStringLiteral("pass"), demo.password},
                                                        {QStringLiteral("idemp"), demo.id}})
                                     .toStdString();
        const auto login = client.Post("/relvanateam/php/ingresar.php", body,
                                       "application/x-www-form-urlencoded; charset=utf-8");
        QVERIFY(login);
        const QStringList fields = QString::fromStdString(login->body).split(QStringLiteral("##"));
        QCOMPARE(fields.size(), 10);
        QVERIFY2(fields[7].startsWith(
                     QStringLiteral("https://127.0.0.1:%1/imagenes/").arg(server.baseUrl().port())),
                 qPrintable(fields[7]));
        const auto privacy = client.Get("/privacidad.php");
        QVERIFY(privacy);
        QCOMPARE(privacy->status, 200);

        // Plain HTTP on the same port gets no reply.
        QCOMPARE(
            KioskClient(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.baseUrl().port())))
                .get(QStringLiteral("/privacidad.php"))
                .status,
            0);

        // SIGTERM stops the server in order.
        QVERIFY2(server.stop(), server.output().constData());
    }
};

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ServerTlsTest)
#include "tst_servertls.moc"
