/*
 * Tests SettingsStore persistence and how it routes the password key. Plain values are readable at
 * once from memory and again from the settings file after a new store opens the same path; damaged
 * or unreachable files read as empty. The password goes only to the CredentialStore, never to the
 * file. writeInOrder holds each write until the one before it finishes. ManualCredentials leaves
 * each credential write pending until a test finishes its promise by hand, and one test uses a
 * real keychain through QtKeychain.
 */
#include "settings/credentialstore.h"
#include "settings/settingsstore.h"
#include "testhelpers.h"

#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QtTest>
#include <qt6keychain/keychain.h>

namespace {

// A credential store that answers only when told to.
class ManualCredentials final : public CredentialStore {
public:
    // Records "key=secret" and returns a started but unfinished future, so the test decides when
    // the write completes.
    QFuture<void> write(const QString& key, const QString& secret) override
    {
        writes << key + '=' + secret;
        // Held through shared_ptr so the promise outlives this call and can be finished later from
        // the vector.
        promises.push_back(std::make_shared<QPromise<void>>());
        // start() puts the future in the running state; isFinished() stays false until finish() is
        // called.
        promises.back()->start();
        return promises.back()->future();
    }
    QStringList writes;
    std::vector<std::shared_ptr<QPromise<void>>> promises;
};

// Reads a secret straight from the keychain, bypassing SettingsStore. A timeout or error returns
// an "<error: ...>" text, so the comparison fails with the reason visible.
QString readKeychain(const QString& service, const QString& key)
{
    QKeychain::ReadPasswordJob job(service);
    // Auto-delete is off because the job lives on the stack and is still read after it finishes.
    job.setAutoDelete(false);
    job.setKey(key);
    // The spy is attached before start() so a quick finished signal is not missed.
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    if (!done.wait(10000) || job.error() != QKeychain::NoError)
        return QStringLiteral("<error: %1>").arg(job.errorString());
    return job.textData();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as no bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Values that clash with INI syntax, Qt's @Variant marker, comma lists, surrounding spaces and
    // line breaks; each must come back unchanged.
    void valuesSurviveARestart_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("colour") << "#FF0000";
        QTest::newRow("accents") << "Sucursal Peñón Ñandú";
        QTest::newRow("empty") << "";
        QTest::newRow("ini syntax") << "a;b # c = d [e] \"f\" \\g";
        QTest::newRow("comma list") << "uno, dos,tres";
        QTest::newRow("at sign") << "@Variant(x)";
        QTest::newRow("spaces around") << "  hola  ";
        QTest::newRow("web address") << "https://example.test/img/logo.png?v=2&x=%20";
        QTest::newRow("newlines") << "uno\ndos\r\ntres";
    }
    void valuesSurviveARestart()
    {
        QFETCH(QString, value);
        TempSettings temp;
        {
            SettingsStore store(temp.path(), nullptr);
            store.write("usuario", value);
            QCOMPARE(store.read("usuario"), std::optional(value)); // at once, from memory
        }
        SettingsStore again(temp.path(), nullptr);
        QCOMPARE(again.read("usuario"), std::optional(value));
    }

    // A missing key reads as nullopt and an empty written value as an empty string, so the two
    // stay distinct.
    void missingKeyHasNoValue()
    {
        TempSettings temp;
        SettingsStore store(temp.path(), nullptr);
        QCOMPARE(store.read("usuario"), std::nullopt);
        store.write("usuario", "");
        QCOMPARE(store.read("usuario"), std::optional<QString>(""));
    }

    void removeTakesOnlyThatKey()
    {
        TempSettings temp;
        {
            SettingsStore store(temp.path(), nullptr);
            for (const char* key : {"idempresa", "usuario", "cfondo", "tipo_checador", "sucursal"})
                store.write(key, QString(key) + "-valor");
            store.remove("usuario");
            store.remove("nunca-escrita"); // harmless
            QCOMPARE(store.read("usuario"), std::nullopt);
        }
        SettingsStore again(temp.path(), nullptr);
        QCOMPARE(again.read("usuario"), std::nullopt);
        for (const char* key : {"idempresa", "cfondo", "tipo_checador", "sucursal"})
            QCOMPARE(again.read(key), std::optional(QString(key) + "-valor"));
    }

    void damagedFileCountsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe[\x01=\x02\n\xc3", 9);
        QTest::newRow("truncated section") << QByteArray("[General\nusuario=");
    }
    // Broken bytes are written over the file before the store opens it. The store must read them
    // as empty, and its next write must leave a file holding only new values.
    void damagedFileCountsAsEmpty()
    {
        QFETCH(QByteArray, contents);
        TempSettings temp;
        QFile file(temp.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();

        DiagnosticLines lines;
        SettingsStore store(temp.path(), nullptr);
        // value_or lets either nullopt or an empty string pass.
        QCOMPARE(store.read("usuario").value_or(QString()), QString());
        // The next write leaves a clean file holding only what was written since.
        store.write("tipo_checador", "2");
        SettingsStore again(temp.path(), nullptr);
        QCOMPARE(again.read("tipo_checador"), std::optional<QString>("2"));
        QCOMPARE(again.read("usuario").value_or(QString()), QString());
    }

    void unreadableLocationCountsAsEmptyAndDoesNotCrash()
    {
        TempSettings temp;
        // A directory at the file's path means the file can be neither opened nor written.
        QVERIFY(QDir().mkpath(temp.path())); // a folder where the file should be
        DiagnosticLines lines;
        SettingsStore store(temp.path(), nullptr);
        QCOMPARE(store.read("usuario"), std::nullopt);
        store.write("usuario", "acme"); // cannot persist: still seen for the rest of the run
        QCOMPARE(store.read("usuario"), std::optional<QString>("acme"));
        // The failed load or write must be reported by at least one diagnostic line.
        QVERIFY(!lines.lines().isEmpty());
    }

    // The password reaches the credential store with its exact text, is not readable through the
    // store and is absent from the file. The future returned by write finishes only after the
    // credential promise does.
    void passwordGoesOnlyToTheCredentialStore()
    {
        TempSettings temp;
        ManualCredentials credentials;
        SettingsStore store(temp.path(), &credentials);
        store.write("idempresa", "acme");
        auto written = store.write("password", "s3creto-ñ");
        QCOMPARE(credentials.writes, QStringList({"password=s3creto-ñ"}));
        QCOMPARE(store.read("password"), std::nullopt);
        QVERIFY(!fileBytes(temp.path()).contains("s3creto"));
        QVERIFY(!written.isFinished());
        credentials.promises.back()->finish();
        QTRY_VERIFY(written.isFinished());
    }

    // The password comes first. Until its promise finishes, the plain writes behind it must not
    // apply and the combined future must not complete.
    void writesInOrderWaitForEachOther()
    {
        TempSettings temp;
        ManualCredentials credentials;
        SettingsStore store(temp.path(), &credentials);
        bool done = false;
        store.writeInOrder({{"password", "pw"}, {"idempresa", "acme"}, {"usuario", "cuenta"}})
            .then(this, [&] { done = true; });
        // The password write has not finished: the writes after it wait.
        QCoreApplication::processEvents();
        QCOMPARE(store.read("idempresa"), std::nullopt);
        QVERIFY(!done);
        credentials.promises.back()->finish();
        QTRY_VERIFY(done);
        QCOMPARE(store.read("idempresa"), std::optional<QString>("acme"));
        QCOMPARE(store.read("usuario"), std::optional<QString>("cuenta"));
    }

    // The process id in the service name keeps entries from separate runs apart.
    void credentialStoreRoundTrip()
    {
        // The real Secret Service of the test session (a throw-away gnome-keyring).
        const QString service =
            QStringLiteral("checador-test-%1").arg(QCoreApplication::applicationPid());
        KeychainCredentialStore credentials(service, std::chrono::seconds(10));
        TempSettings temp;
        SettingsStore store(temp.path(), &credentials);
        DiagnosticLines lines;

        auto first = store.write("password", "primera ñ");
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 15000);
        // An empty list shows the write raised no diagnostic.
        QCOMPARE(lines.lines(), QStringList()); // no failure
        QCOMPARE(readKeychain(service, "password"), QString("primera ñ"));

        auto second = store.write("password", "segunda"); // replaces the earlier value
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 15000);
        QCOMPARE(readKeychain(service, "password"), QString("segunda"));
        QVERIFY(!fileBytes(temp.path()).contains("segunda"));
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
