/*
 * Tests the Home login screen against a ScriptedServer. Each test starts a fresh KioskHarness
 * pointed at the server's base URL with a 300 ms duration, optionally seeds settings, starts the
 * kiosk, then types into the form. A stored non-empty usuario plus a mode from 1 to 4 forwards
 * straight to a registration route without any request. Otherwise Home posts pass and idemp to the
 * login path and reads the reply's fields, which are split by "##". On success it stores the
 * design and mode and either forwards, stays, or opens the branch choice; on failure it shows a
 * message and stores nothing.
 */
#include "app/busyoverlay.h"
#include "app/messagedialog.h"
#include "screens/home.h"
#include "screens/layout_sucursales.h"
#include "scriptedserver.h"
#include "settings/settingsstore.h"
#include "testhelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString loginPath = QStringLiteral("/relvanateam/php/ingresar.php");
// accepted() decodes this text, turning each %23 into '#', so the colours reach the reply as
// #112233 and so on.
const QByteArray design = "##cuenta-acme##%23112233##%23445566##%23778899##%23AABBCC"
                          "##imagenes/login.png##imagenes/logo.png";

// For example, accepted("2", "") gives "1##cuenta-acme##" followed by the four colours and two
// image paths, each preceded by "##", and ending in "##2##". An empty final field means there are
// no branches.
QByteArray accepted(const QByteArray& mode, const QByteArray& branches)
{
    return QByteArray("1") + QByteArray::fromPercentEncoding(design) + "##" + mode + "##" +
           branches;
}

// Returns an empty array when the file cannot be opened.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Needed so that Reply can serve as a QTest data column.
Q_DECLARE_METATYPE(ScriptedServer::Reply)

class TestHome : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // The harness is reset before the server in cleanup, the reverse of the order in which they
    // are created.
    std::unique_ptr<KioskHarness> harness;

    SettingsStore& settings() { return harness->kiosk().settings(); }
    Navigator& nav() { return harness->navigator(); }
    // qobject_cast yields nullptr when the bottom layer is some screen other than Home.
    Home* home() { return qobject_cast<Home*>(nav().layers().front().widget.data()); }
    QLineEdit* field(const char* name) { return home()->findChild<QLineEdit*>(name); }

    void startSignedOut()
    {
        harness->start();
        // Typing waits until Home exists and cargando() reports false.
        QTRY_VERIFY(home() && !home()->cargando());
    }
    void signIn(const QString& id, const QString& password)
    {
        QTest::keyClicks(field("id_empresa"), id);
        QTest::keyClicks(field("contrasena_admin"), password);
        QTest::mouseClick(findVisible<QPushButton>(home(), "ingresar"), Qt::LeftButton);
    }
    QString dialogText()
    {
        auto* dialog = qobject_cast<MessageDialog*>(nav().top());
        // Returns an empty string while no message dialog is on top, so QTRY_COMPARE keeps polling
        // until a dialog appears.
        return dialog ? findVisible<QLabel>(dialog, "messageText")->text() : QString();
    }

private slots:
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        harness = std::make_unique<KioskHarness>(server->baseUrl(), 300ms);
    }
    void cleanup()
    {
        harness.reset();
        server.reset();
    }

    // Only a non-empty usuario combined with a mode from 1 to 4 forwards. A fifth mode, a missing
    // mode, an empty usuario or a signed-out workstation stay on /home and log no "aqui" line.
    void signedInWorkstationForwards_data()
    {
        QTest::addColumn<std::optional<QString>>("usuario");
        QTest::addColumn<std::optional<QString>>("mode");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("line");
        const std::optional<QString> none;
        QTest::newRow("1") << std::optional<QString>("acme") << std::optional<QString>("1")
                           << "/completo"
                           << "aqui";
        QTest::newRow("2") << std::optional<QString>("acme") << std::optional<QString>("2")
                           << "/sinfoto"
                           << "aqui 2";
        QTest::newRow("3") << std::optional<QString>("acme") << std::optional<QString>("3")
                           << "/sinubicacion"
                           << "aqui 3";
        QTest::newRow("4") << std::optional<QString>("acme") << std::optional<QString>("4")
                           << "/sinnada"
                           << "aqui 4";
        QTest::newRow("mode 5") << std::optional<QString>("acme") << std::optional<QString>("5")
                                << "/home"
                                << "";
        QTest::newRow("no mode") << std::optional<QString>("acme") << none << "/home"
                                 << "";
        QTest::newRow("empty usuario")
            << std::optional<QString>("") << std::optional<QString>("1") << "/home"
            << "";
        QTest::newRow("signed out") << none << std::optional<QString>("2") << "/home"
                                    << "";
    }
    void signedInWorkstationForwards()
    {
        QFETCH(std::optional<QString>, usuario);
        QFETCH(std::optional<QString>, mode);
        QFETCH(QString, route);
        QFETCH(QString, line);
        if (usuario)
            settings().write("usuario", *usuario);
        if (mode)
            settings().write("tipo_checador", *mode);
        // Diagnostic capture starts before start(), so the lines that startup logs are caught.
        DiagnosticLines lines;
        harness->start();
        QTRY_COMPARE(layerNames(nav()), QStringList({route}));
        if (route == "/home")
            QTRY_VERIFY(!home()->cargando());
        // The "aqui" line must appear exactly when a forward was expected.
        QCOMPARE(lines.lines().contains(line), !line.isEmpty());
        // An absent value is logged as the text null.
        QVERIFY(lines.lines().contains("usuario: " + usuario.value_or("null")));
        QVERIFY(lines.lines().contains("tipo_checador: " + mode.value_or("null")));
        // Forwarding is decided from stored settings alone, with no request to the server.
        QCOMPARE(server->requests().size(), 0);
    }

    void formIsDrawnWithTheStoredDesign()
    {
        settings().write("cfondo", "#FF0000");
        settings().write("cboton", "#00FF00");
        startSignedOut();
        QCOMPARE(home()->diseno().fondo(), QColor(255, 0, 0));
        QCOMPARE(home()->palette().color(QPalette::Window), QColor(255, 0, 0));
        const QImage shot = home()->grab().toImage();
        // The pixel at (5, 5) lies on the background, so it shows the stored cfondo colour.
        QCOMPARE(shot.pixelColor(5, 5), QColor(255, 0, 0));
        auto* button = findVisible<QPushButton>(home(), "ingresar");
        // This point is 4 pixels in from the button's left edge at half its height, inside the
        // button face.
        const QPoint inButton = button->mapTo(home(), QPoint(4, button->height() / 2));
        QCOMPARE(shot.pixelColor(inButton), QColor(0, 255, 0));
        QCOMPARE(field("contrasena_admin")->echoMode(), QLineEdit::Password);
        QCOMPARE(field("id_empresa")->placeholderText(), QString("Id de Empresa"));
        QCOMPARE(field("contrasena_admin")->placeholderText(),
                 QString("Contraseña de Administrador"));
    }

    void keyboardAloneSignsIn()
    {
        server->answer(loginPath, ScriptedServer::Reply::text("Empresa no encontrada"));
        startSignedOut();
        // QTRY_COMPARE is needed because focus lands on the first field only after the screen has
        // started.
        QTRY_COMPARE(QApplication::focusWidget(), field("id_empresa"));
        QTest::keyClicks(QApplication::focusWidget(), "acme");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field("contrasena_admin"));
        QTest::keyClicks(QApplication::focusWidget(), "pw");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("ingresar"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(server->requests().size(), 1);
        // The body lists pass first and idemp second, whatever order the fields were filled in.
        QCOMPARE(server->lastRequest().body, QByteArray("pass=pw&idemp=acme"));
    }

    void clickOutsideFieldsDropsFocus()
    {
        startSignedOut();
        field("id_empresa")->setFocus();
        QWidget* form = findVisible(home(), "homeForm");
        // The click lands 20 pixels from the form's bottom-left corner, outside both fields.
        QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(20, form->height() - 20));
        QVERIFY(!field("id_empresa")->hasFocus());
    }

    void emptyFieldsAreStillSent()
    {
        server->answer(loginPath, ScriptedServer::Reply::text("Datos incorrectos"));
        startSignedOut();
        QTest::mouseClick(findVisible<QPushButton>(home(), "ingresar"), Qt::LeftButton);
        QTRY_COMPARE(server->requests().size(), 1);
        // Empty fields are not checked locally; they are posted as empty values.
        QCOMPARE(server->lastRequest().body, QByteArray("pass=&idemp="));
    }

    void failuresShowAMessageAndStoreNothing_data()
    {
        QTest::addColumn<ScriptedServer::Reply>("reply");
        QTest::addColumn<QString>("message");
        // A refusal is shown as the first "##" field of the reply. A bare text is shown whole,
        // while "0##explicación##x" shows only "0".
        QTest::newRow("refusal, bare")
            << ScriptedServer::Reply::text("Contraseña incorrecta") << "Contraseña incorrecta";
        QTest::newRow("refusal with fields")
            << ScriptedServer::Reply::text("0##explicación##x") << "0";
        // A reply delayed 2 s, well past the harness's 300 ms, is expected to end as a time-out.
        QTest::newRow("time-out") << ScriptedServer::Reply::text("1##late").withDelay(2s)
                                  << "Connection Timeout";
        QTest::newRow("dropped") << ScriptedServer::Reply::dropped() << "Http Connection Error";
        // An accepted reply with too few fields is treated as unreadable rather than partly
        // stored.
        QTest::newRow("accepted but short")
            << ScriptedServer::Reply::text("1##cuenta##%23000000") << Home::unreadableReply;
    }
    void failuresShowAMessageAndStoreNothing()
    {
        QFETCH(ScriptedServer::Reply, reply);
        QFETCH(QString, message);
        server->answer(loginPath, reply);
        startSignedOut();
        signIn("acme", "secreto");
        // The busy overlay is already up right after the click, before any reply has arrived.
        QCOMPARE(nav().busy()->count(), 1);
        QTRY_COMPARE(dialogText(), message);
        // The overlay is gone by the time the message shows.
        QCOMPARE(nav().busy()->count(), 0);
        // Both fields are cleared even after a failure.
        QCOMPARE(field("id_empresa")->text(), QString());
        QCOMPARE(field("contrasena_admin")->text(), QString());
        for (const char* key : {"idempresa", "usuario", "cfondo", "tipo_checador", "sucursal"})
            QCOMPARE(settings().read(key), std::nullopt);
        // The password must not appear anywhere in the settings file.
        QVERIFY(!fileBytes(harness->settingsPath()).contains("secreto"));

        QTest::mouseClick(findVisible<QPushButton>(nav().top(), "aceptar"), Qt::LeftButton);
        QCOMPARE(layerNames(nav()), QStringList({"/home"}));
    }

    void companyWithoutBranchesGoesToItsMode()
    {
        // The old branch is set beforehand to show that an accepted reply with no branches
        // overwrites it with empty strings.
        settings().write("sucursal", "vieja");
        settings().write("nsucursal", "Sucursal vieja");
        server->answer(loginPath, ScriptedServer::Reply::text(accepted("2", "")));
        startSignedOut();
        signIn("acme", "secreto");
        QTRY_COMPARE(layerNames(nav()), QStringList({"/sinfoto"}));
        QCOMPARE(settings().read("idempresa"), std::optional<QString>("acme"));
        QCOMPARE(settings().read("usuario"), std::optional<QString>("cuenta-acme"));
        QCOMPARE(settings().read("cfondo"), std::optional<QString>("#112233"));
        // ciconos is the fourth colour in the design, #AABBCC.
        QCOMPARE(settings().read("ciconos"), std::optional<QString>("#AABBCC"));
        QCOMPARE(settings().read("imglogin"), std::optional<QString>("imagenes/login.png"));
        QCOMPARE(settings().read("imglogo"), std::optional<QString>("imagenes/logo.png"));
        QCOMPARE(settings().read("tipo_checador"), std::optional<QString>("2"));
        QCOMPARE(settings().read("sucursal"), std::optional<QString>(""));
        QCOMPARE(settings().read("nsucursal"), std::optional<QString>(""));
        QCOMPARE(settings().read("password"), std::nullopt); // in the credential store only
    }

    void companyWithoutBranchesAndNoModeStays()
    {
        // Mode 9 has no route, so it is stored but the login screen stays, with its fields
        // cleared.
        server->answer(loginPath, ScriptedServer::Reply::text(accepted("9", "")));
        startSignedOut();
        signIn("acme", "secreto");
        QTRY_COMPARE(settings().read("tipo_checador"), std::optional<QString>("9"));
        QCOMPARE(layerNames(nav()), QStringList({"/home"}));
        QCOMPARE(field("id_empresa")->text(), QString());
    }

    void branchListOpensTheChoiceAndKeepsTheOldBranch()
    {
        settings().write("tipo_checador", "4");
        settings().write("sucursal", "s-0");
        settings().write("nsucursal", "Antigua");
        server->answer(loginPath, ScriptedServer::Reply::text(
                                      accepted("1", "Centro**3**s-1---Norte**2**s-2---")));
        startSignedOut();
        signIn("acme", "secreto");
        QTRY_COMPARE(layerNames(nav()), QStringList({"/home", "dialog page"}));
        auto* choice = qobject_cast<Layout_Sucursales*>(nav().top());
        QVERIFY(choice);
        QTRY_COMPARE(choice->shownItems(),
                     QStringList({"Ninguna**1**", "Centro**3**s-1", "Norte**2**s-2"}));
        QCOMPARE(settings().read("usuario"), std::optional<QString>("cuenta-acme"));
        // Until a branch is chosen, the old mode and branch are kept; only the account fields are
        // replaced.
        QCOMPARE(settings().read("tipo_checador"), std::optional<QString>("4"));
        QCOMPARE(settings().read("sucursal"), std::optional<QString>("s-0"));
        QCOMPARE(settings().read("nsucursal"), std::optional<QString>("Antigua"));
        QCOMPARE(field("id_empresa")->text(), QString());
    }

    void signInThroughTheWholeWindow()
    {
        // From a fresh start to the registration screen of the chosen branch, as a person does it.
        server->answer(loginPath, ScriptedServer::Reply::text(accepted("1", "Centro**3**s-1---")));
        startSignedOut();
        signIn("acme", "secreto");
        QTRY_VERIFY(qobject_cast<Layout_Sucursales*>(nav().top()));
        QTRY_COMPARE(nav().top()->findChildren<QPushButton*>("sucursal").size(), 2);
        // Row 0 is the Ninguna row, so the first listed branch, Centro, is row 1.
        QPushButton* centro = nav().top()->findChildren<QPushButton*>("sucursal").at(1);
        QCOMPARE(centro->text(), QString("Centro"));
        QTest::mouseClick(centro, Qt::LeftButton);
        QTRY_COMPARE(layerNames(nav()), QStringList({"/sinubicacion"}));
        // Choosing Centro stores its own mode, 3, which selects /sinubicacion.
        QCOMPARE(settings().read("tipo_checador"), std::optional<QString>("3"));
        QCOMPARE(settings().read("sucursal"), std::optional<QString>("s-1"));
        QCOMPARE(settings().read("nsucursal"), std::optional<QString>("Centro"));
    }
};

QTEST_MAIN(TestHome)
#include "tst_home.moc"
