/*
 * Drives sign-in end to end against a real service process. Each test gets a fresh KioskHarness,
 * types a company id and password into the home screen and clicks sign-in. It then checks which
 * screen the navigator shows and what the settings store holds. A company without branches goes
 * straight to its registration screen. One with branches lists them to choose from, and a wrong
 * password brings up a message dialog with no account saved.
 */
#include "app/messagedialog.h"
#include "app/routes.h"
#include "screens/home.h"
#include "screens/layout_sucursales.h"
#include "screens/parts.h"
#include "serverprocess.h"
#include "settings/settingsstore.h"
#include "testhelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestSignInEndToEnd : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Rebuilt before each test and reset after it, so nothing held by the harness carries over
    // between tests.
    std::unique_ptr<KioskHarness> harness;

    SettingsStore& settings() { return harness->kiosk().settings(); }
    Navigator& nav() { return harness->navigator(); }

    // Waits until home no longer reports cargando, then types into the fields named id_empresa and
    // contrasena_admin and clicks the button named ingresar.
    void signIn(const QString& id, const QString& password)
    {
        harness->start();
        auto* home = qobject_cast<Home*>(nav().top());
        QVERIFY(home);
        QTRY_VERIFY(!home->cargando());
        QTest::keyClicks(home->findChild<QLineEdit*>("id_empresa"), id);
        QTest::keyClicks(home->findChild<QLineEdit*>("contrasena_admin"), password);
        QTest::mouseClick(home->findChild<QPushButton*>("ingresar"), Qt::LeftButton);
    }

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }
    void init()
    {
        harness = std::make_unique<KioskHarness>(server.baseUrl(), std::chrono::seconds(20));
    }
    void cleanup() { harness.reset(); }

    void companyWithoutBranchesGoesStraightToItsRegistrationScreen()
    {
        const auto company = server.company("demo-sin-sucursales");
        signIn(company.id, company.password);
        QTRY_VERIFY_WITH_TIMEOUT(
            layerNames(nav()).size() == 1 && layerNames(nav()).first() != "/home", 15000);
        const auto mode = settings().read("tipo_checador");
        QVERIFY(mode.has_value());
        // The only layer must be the route ruta_registro gives for the stored mode.
        QCOMPARE(layerNames(nav()), QStringList({*ruta_registro(mode)}));
        QCOMPARE(settings().read("usuario"), std::optional(company.account));
        QCOMPARE(settings().read("idempresa"), std::optional(company.id));
        // Without branches, the branch id and name are stored as empty strings rather than left
        // unset.
        QCOMPARE(settings().read("sucursal"), std::optional<QString>(""));
        QCOMPARE(settings().read("nsucursal"), std::optional<QString>(""));
        QVERIFY(settings().read("cfondo")->startsWith('#'));
    }

    void companyWithBranchesChoosesOne()
    {
        const auto company = server.company("demo");
        signIn(company.id, company.password);
        Layout_Sucursales* choice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((choice = qobject_cast<Layout_Sucursales*>(nav().top())), 15000);
        QTRY_VERIFY(!choice->shownItems().isEmpty());
        // "Ninguna" and one branch per registration mode.
        QCOMPARE(choice->shownItems().size(), 5);
        QCOMPARE(choice->shownItems().first(), QString("Ninguna**1**"));
        QCOMPARE(settings().read("usuario"), std::optional(company.account));
        // No mode is stored until a branch is chosen.
        QCOMPARE(settings().read("tipo_checador"), std::nullopt);
        // The company's logo, wherever the service keeps it, is drawn 120 wide.
        QTRY_VERIFY_WITH_TIMEOUT(!choice->topBar()->logo()->image().isNull(), 10000);
        QCOMPARE(choice->topBar()->logo()->sizeHint().width(), 120);

        const QList<QPushButton*> rows = choice->findChildren<QPushButton*>("sucursal");
        int withMode3 = -1;
        // separar splits an item into name, mode and id. Index 0 is the Ninguna entry, so the
        // search starts at 1, and the last branch with mode 3 wins.
        for (int i = 1; i < choice->shownItems().size(); ++i)
            if (choice->separar(i)[1] == "3")
                withMode3 = i;
        QVERIFY(withMode3 > 0);
        const auto [name, mode, id] = choice->separar(withMode3);
        // Relies on the buttons named sucursal being in the same order as shownItems, so the same
        // index picks the row.
        QTest::mouseClick(rows.at(withMode3), Qt::LeftButton);
        QTRY_COMPARE(layerNames(nav()), QStringList({"/sinubicacion"}));
        QCOMPARE(settings().read("tipo_checador"), std::optional<QString>("3"));
        QCOMPARE(settings().read("sucursal"), std::optional(id));
        QCOMPARE(settings().read("nsucursal"), std::optional(name));
    }

    void wrongPasswordIsRefusedWithTheServiceMessage()
    {
        signIn(server.company("demo").id, "no-es-la-clave");
        MessageDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<MessageDialog*>(nav().top())), 15000);
        const QString message = dialog->findChild<QLabel*>("messageText")->text();
        QVERIFY(!message.isEmpty());
        QVERIFY(!message.contains("##"));
        // A refused sign-in stores no account.
        QCOMPARE(settings().read("usuario"), std::nullopt);
    }
};

QTEST_MAIN(TestSignInEndToEnd)
#include "tst_signin_e2e.moc"
