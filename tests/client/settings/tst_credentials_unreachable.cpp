// Run with a session bus address that leads nowhere: the credential store cannot be reached.
#include "settings/credentialstore.h"
#include "settings/settingsstore.h"
#include "testhelpers.h"

#include <QtTest>

// Each test here runs against a real keychain store that cannot be reached, so every password
// write fails.
class TestCredentialsUnreachable : public QObject {
    Q_OBJECT

private slots:
    // The password write must fail, yet the idempresa write behind it still lands. Exactly one
    // diagnostic line appears, and it never holds the secret.
    void failedWriteIsOneLineWithoutThePasswordAndHoldsNothingUp()
    {
        KeychainCredentialStore credentials(QStringLiteral("checador"), std::chrono::seconds(2));
        TempSettings temp;
        SettingsStore store(temp.path(), &credentials);
        DiagnosticLines lines;

        bool done = false;
        store.writeInOrder({{"password", "clave-secreta"}, {"idempresa", "acme"}}).then(this, [&] {
            done = true;
        });
        // Allows five seconds, more than the two seconds given to the credential store, for the
        // whole ordered write to settle.
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QCOMPARE(store.read("idempresa"), std::optional<QString>("acme"));
        QCOMPARE(lines.lines().size(), 1);
        QVERIFY(!lines.lines().first().contains("clave-secreta"));
    }
};

QTEST_MAIN(TestCredentialsUnreachable)
#include "tst_credentials_unreachable.moc"
