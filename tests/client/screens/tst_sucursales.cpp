/*
 * Tests Layout_Sucursales, the branch choice opened as a dialog page over the login screen. It
 * takes raw items of the form name**mode**id, shows a leading Ninguna row plus one button per
 * usable item, and on a click stores tipo_checador, sucursal and nsucursal before moving to that
 * mode's route. open() starts the harness, pushes the screen, and waits until the prepared list is
 * shown and the row buttons match it. The rows are the children named "sucursal".
 */
#include "app/appcontext.h"
#include "screens/layout_sucursales.h"
#include "screens/parts.h"
#include "settings/settingsstore.h"
#include "testhelpers.h"

#include <QPushButton>
#include <QToolButton>
#include <QtTest>

class TestSucursales : public QObject {
    Q_OBJECT

    std::unique_ptr<KioskHarness> harness;

    SettingsStore& settings() { return harness->kiosk().settings(); }
    Navigator& nav() { return harness->navigator(); }

    // The login screen with the branch choice opened above it, as the login does.
    Layout_Sucursales* open(const QStringList& items)
    {
        harness->start();
        auto* screen = new Layout_Sucursales(harness->kiosk().context(), items);
        nav().openPage(screen, Navigator::LayerKind::DialogPage);
        // QTRY_VERIFY and QCOMPARE return from their function on failure, which a function
        // returning a pointer cannot do. Wrapping them in a void lambda lets open() use them.
        [&] {
            QTRY_VERIFY(!screen->shownItems().isEmpty());
            QCOMPARE(rows(screen).size(), screen->shownItems().size());
        }();
        return screen;
    }
    // Returns the row buttons, found through their shared object name.
    static QList<QPushButton*> rows(QWidget* screen)
    {
        return screen->findChildren<QPushButton*>("sucursal");
    }
    static QStringList rowTexts(QWidget* screen)
    {
        QStringList texts;
        for (QPushButton* row : rows(screen))
            texts << row->text();
        return texts;
    }

private slots:
    void init() { harness = std::make_unique<KioskHarness>(); }
    void cleanup() { harness.reset(); }

    void listIsPreparedOnce_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("one branch")
            << QStringList({"Centro**2**s-1", ""}) << QStringList({"Ninguna", "Centro"});
        QTest::newRow("two branches")
            << QStringList({"A**1**a", "B**4**b", ""}) << QStringList({"Ninguna", "A", "B"});
        // A list that does not end with "---" loses no branch.
        QTest::newRow("no trailing marker")
            << QStringList({"A**1**a", "B**4**b"}) << QStringList({"Ninguna", "A", "B"});
        // A list made only of the empty item still shows the Ninguna row.
        QTest::newRow("empty list") << QStringList({""}) << QStringList({"Ninguna"});
        QTest::newRow("extra pieces ignored")
            << QStringList({"A**1**a**extra", ""}) << QStringList({"Ninguna", "A"});
    }
    void listIsPreparedOnce()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, shown);
        Layout_Sucursales* screen = open(items);
        QCOMPARE(rowTexts(screen), shown);
        // Drawing again (a second palette read, say) shows the same list with one "Ninguna".
        QMetaObject::invokeMethod(screen, "redraw");
        QCOMPARE(rowTexts(screen), shown);
    }

    void choosingStoresAndGoesToTheMode_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("sucursal");
        QTest::addColumn<QString>("nsucursal");
        QTest::addColumn<QString>("route");
        // Ninguna stores mode "1", an empty branch id and the text "Ninguna", so it leads to
        // /completo.
        QTest::newRow("Ninguna") << 0 << "1"
                                 << ""
                                 << "Ninguna"
                                 << "/completo";
        QTest::newRow("mode 3") << 1 << "3"
                                << "s-9"
                                << "Sur Peñasco"
                                << "/sinubicacion";
        QTest::newRow("mode 4") << 2 << "4"
                                << "s-7"
                                << "Norte"
                                << "/sinnada";
    }
    void choosingStoresAndGoesToTheMode()
    {
        QFETCH(int, row);
        QFETCH(QString, mode);
        QFETCH(QString, sucursal);
        QFETCH(QString, nsucursal);
        QFETCH(QString, route);
        Layout_Sucursales* screen = open({"Sur Peñasco**3**s-9", "Norte**4**s-7", ""});
        QTest::mouseClick(rows(screen).at(row), Qt::LeftButton);
        // A choice replaces the whole stack with the mode's route, the login screen included.
        QTRY_COMPARE(layerNames(nav()), QStringList({route}));
        QCOMPARE(settings().read("tipo_checador"), std::optional(mode));
        QCOMPARE(settings().read("sucursal"), std::optional(sucursal));
        QCOMPARE(settings().read("nsucursal"), std::optional(nsucursal));
    }

    void unknownModeIsStoredAndTheScreenStays()
    {
        // Mode 7 has no route. The mode and the branch id are still stored, but the choice stays
        // open.
        Layout_Sucursales* screen = open({"Rara**7**s-3", ""});
        QTest::mouseClick(rows(screen).at(1), Qt::LeftButton);
        QTRY_COMPARE(settings().read("tipo_checador"), std::optional<QString>("7"));
        QCOMPARE(settings().read("sucursal"), std::optional<QString>("s-3"));
        QCOMPARE(layerNames(nav()), QStringList({"/home", "dialog page"}));
    }

    void unreadableItemIsListedGreyedAndCannotBeChosen()
    {
        // "Solo**2" has no id, so its row shows the raw text and is disabled.
        Layout_Sucursales* screen = open({"Solo**2", "Bien**2**s-1", ""});
        QCOMPARE(rowTexts(screen), QStringList({"Ninguna", "Solo**2", "Bien"}));
        QVERIFY(!rows(screen).at(1)->isEnabled());
        QTest::mouseClick(rows(screen).at(1), Qt::LeftButton);
        // Processing events lets any queued reaction to the click run before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(settings().read("tipo_checador"), std::nullopt);
        QCOMPARE(layerNames(nav()), QStringList({"/home", "dialog page"}));
    }

    void closeReturnsToTheLoginStoringNothing()
    {
        Layout_Sucursales* screen = open({"A**2**a", ""});
        QCOMPARE(findVisible(screen, "titleBand")->property("text").toString(),
                 QString("Selecciona una Sucursal"));
        // The top bar's control closes the choice and leaves the login screen alone on the stack.
        QTest::mouseClick(screen->topBar()->control(), Qt::LeftButton);
        QCOMPARE(layerNames(nav()), QStringList({"/home"}));
        QCOMPARE(settings().read("tipo_checador"), std::nullopt);
    }

    void barShowsDefaultsThenTheCompanyDesign()
    {
        settings().write("cfondo", "#FF0000");
        settings().write("imglogo", "imagenes/logo.png");
        harness->start();
        auto* screen = new Layout_Sucursales(harness->kiosk().context(), {""});
        nav().openPage(screen, Navigator::LayerKind::DialogPage);
        // Right after opening, the bar shows its built-in colour; once the stored design is read,
        // it switches to the stored cfondo.
        QCOMPARE(screen->topBar()->barColour(), QColor(0x03, 0x3f, 0x75)); // before its palette
        QTRY_COMPARE(screen->topBar()->barColour(), QColor(255, 0, 0));
        QCOMPARE(screen->topBar()->logo()->image().width() > 0, true);
        // The logo's preferred width is 120 pixels, whatever the size of the image.
        QCOMPARE(screen->topBar()->logo()->sizeHint().width(), 120);
    }
};

QTEST_MAIN(TestSucursales)
#include "tst_sucursales.moc"
