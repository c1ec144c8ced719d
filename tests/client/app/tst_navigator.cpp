/*
 * Tests Navigator, a stack of layers in which goToAndClear replaces the whole stack, while
 * openRoute, openPage and openDialog push onto it and closeTop and close pop from it. Routes are
 * registered as factories that are called each time their route opens. Most tests build their own
 * navigator through makeNavigator, whose three routes yield labels, so layerNames can report the
 * stack from bottom to top. The file also checks how ruta_registro maps a mode string to a
 * registration route. It checks that the kiosk registers every route constant, and that the busy
 * layer stays above layers pushed after it was shown.
 */
#include "app/busyoverlay.h"
#include "app/navigator.h"
#include "app/routes.h"
#include "testhelpers.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class TestNavigator : public QObject {
    Q_OBJECT

    std::unique_ptr<Navigator> makeNavigator()
    {
        auto nav = std::make_unique<Navigator>();
        // This is the same 950 by 750 size that the main window is pinned to in the window test.
        nav->resize(950, 750);
        for (const char* name : {"/a", "/b", "/c"})
            nav->addRoute(name, [name] {
                auto* page = new QLabel(name);
                page->setObjectName(name);
                return page;
            });
        // The navigator must be shown for the isVisible checks to mean anything, because a hidden
        // parent makes every child report invisible.
        nav->show();
        return nav;
    }

private slots:
    // Only the exact strings "1" to "4" map to routes. A fifth mode, an empty string, a leading
    // space, a leading zero, a trailing newline or no value at all all give nullopt, so the match
    // is textual, not numeric.
    void rutaRegistro_data()
    {
        QTest::addColumn<std::optional<QString>>("mode");
        QTest::addColumn<std::optional<QString>>("route");
        const std::optional<QString> none;
        QTest::newRow("1") << std::optional<QString>("1") << std::optional<QString>("/completo");
        QTest::newRow("2") << std::optional<QString>("2") << std::optional<QString>("/sinfoto");
        QTest::newRow("3") << std::optional<QString>("3")
                           << std::optional<QString>("/sinubicacion");
        QTest::newRow("4") << std::optional<QString>("4") << std::optional<QString>("/sinnada");
        QTest::newRow("5") << std::optional<QString>("5") << none;
        QTest::newRow("empty") << std::optional<QString>("") << none;
        QTest::newRow("leading space") << std::optional<QString>(" 1") << none;
        QTest::newRow("leading zero") << std::optional<QString>("01") << none;
        QTest::newRow("trailing newline") << std::optional<QString>("1\n") << none;
        QTest::newRow("no value") << none << none;
    }
    void rutaRegistro()
    {
        QFETCH(std::optional<QString>, mode);
        QFETCH(std::optional<QString>, route);
        QCOMPARE(ruta_registro(mode), route);
    }

    void everyRouteIsRegistered()
    {
        // The harness wires up the real application, so this checks the kiosk's own route table
        // rather than the three test routes.
        KioskHarness harness;
        for (const QString& name :
             {route::home, route::perfil, route::completo, route::sinubicacion, route::sinfoto,
              route::sinnada, route::calendario, route::beneficios})
            QVERIFY2(harness.navigator().hasRoute(name), qPrintable(name));
    }

    void goToAndClearLeavesOnlyTheNewScreen()
    {
        auto nav = makeNavigator();
        // The stack is listed bottom first: two route screens, then a page opened as a dialog
        // page, then a plain dialog.
        nav->goToAndClear("/a");
        nav->openRoute("/b");
        nav->openPage(new QLabel("x"), Navigator::LayerKind::DialogPage);
        nav->openDialog(new QLabel("d"));
        QCOMPARE(layerNames(*nav), QStringList({"/a", "/b", "dialog page", "dialog"}));

        // A QPointer is taken before clearing so that the deletion can be observed. A raw pointer
        // would be left dangling.
        QPointer<QWidget> oldBottom = nav->layers().front().widget.data();
        nav->goToAndClear("/c");
        QCOMPARE(layerNames(*nav), QStringList({"/c"}));
        // QTRY_VERIFY spins the event loop, so the check also passes when the widget is deleted
        // later rather than at once.
        QTRY_VERIFY(oldBottom.isNull()); // the old screens are gone, not merely hidden
    }

    void unknownRouteChangesNothing()
    {
        auto nav = makeNavigator();
        nav->goToAndClear("/a");
        // An unknown name is ignored by both goToAndClear and openRoute. In particular,
        // goToAndClear does not empty the stack before it finds that the route is missing.
        nav->goToAndClear("/nowhere");
        nav->openRoute("/nowhere");
        QCOMPARE(layerNames(*nav), QStringList({"/a"}));
    }

    void routeBuildsANewScreenEachTime()
    {
        auto nav = makeNavigator();
        nav->goToAndClear("/a");
        // Opening the same route twice runs its factory twice, giving two distinct widgets.
        nav->openRoute("/a");
        QCOMPARE(nav->layers().size(), size_t(2));
        QVERIFY(nav->layers()[0].widget != nav->layers()[1].widget);
    }

    void closeTopUncoversTheScreenBelow()
    {
        auto nav = makeNavigator();
        nav->goToAndClear("/a");
        nav->openRoute("/b");
        QWidget* a = nav->layers()[0].widget;
        // A page pushed on top hides the layer below it, and closeTop shows that layer again.
        QVERIFY(!a->isVisible()); // covered by a page
        nav->closeTop();
        QCOMPARE(layerNames(*nav), QStringList({"/a"}));
        QVERIFY(a->isVisible());
        nav->closeTop();
        nav->closeTop(); // harmless on an empty stack
        QVERIFY(nav->layers().empty());
    }

    void dialogLeavesThePageBelowVisible()
    {
        auto nav = makeNavigator();
        nav->goToAndClear("/a");
        auto* first = new QLabel("first");
        auto* second = new QLabel("second");
        nav->openDialog(first);
        nav->openDialog(second);
        // Unlike a page, a dialog leaves the layer below it visible.
        QVERIFY(nav->layers()[0].widget->isVisible());
        // A dialog over a dialog closes only itself, wherever it stands.
        nav->close(first);
        QCOMPARE(layerNames(*nav), QStringList({"/a", "dialog"}));
        QCOMPARE(nav->top(), second);
    }

    void busyLayerStaysAboveNewLayers()
    {
        auto nav = makeNavigator();
        nav->goToAndClear("/a");
        nav->busy()->show();
        nav->openDialog(new QLabel("d"));
        nav->openRoute("/b");
        // children() lists siblings in stacking order, so the busy layer being last means it is
        // drawn above the dialog and the page pushed after it was shown.
        QCOMPARE(nav->children().last(), nav->busy());
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
