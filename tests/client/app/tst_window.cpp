/*
 * Checks that MainWindow::present takes the window from any earlier state and size to one fixed
 * window. That window is 950 by 750 and cannot be resized. It has a translucent background and no
 * title, and it is centred on the primary screen. The file also checks that starting the kiosk
 * harness leaves the /home route as the only layer, in an active window.
 */
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "testhelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void presentAppliesEveryOption_data()
    {
        QTest::addColumn<Qt::WindowStates>("before");
        QTest::addColumn<QSize>("sizeBefore");
        // Each row sets a different starting state and size. In the full-screen row the size
        // already matches the target; the other states must be undone.
        QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState) << QSize(200, 100);
        QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen) << QSize(950, 750);
        QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized) << QSize(1200, 900);
        QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized) << QSize(400, 300);
    }
    void presentAppliesEveryOption()
    {
        QFETCH(Qt::WindowStates, before);
        QFETCH(QSize, sizeBefore);
        MainWindow window;
        window.resize(sizeBefore);
        window.setWindowState(before);
        window.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.size(), QSize(950, 750));
        QCOMPARE(window.minimumSize(), QSize(950, 750));
        QCOMPARE(window.maximumSize(), QSize(950, 750));
        // None of the full-screen, maximised or minimised states may survive present().
        QVERIFY(!(window.windowState() &
                  (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)));
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(window.windowTitle().isEmpty());

        const QScreen* screen = QGuiApplication::primaryScreen();
        // Centred to the pixel, give or take the decorations the platform adds around it.
        const QPoint offCentre = window.geometry().center() - screen->availableGeometry().center();
        // The offset may be at most 6 in Manhattan length. For example, an offset of (3, 3)
        // passes, while (4, 3) fails.
        QVERIFY2(
            offCentre.manhattanLength() <= 6,
            qPrintable(QStringLiteral("%1,%2 off centre").arg(offCentre.x()).arg(offCentre.y())));

        // The minimum and maximum sizes are both 950 by 750, so this resize is clamped back.
        window.resize(1000, 800); // the window cannot be resized
        QCOMPARE(window.size(), QSize(950, 750));
    }

    void startShowsTheLoginRouteAlone()
    {
        KioskHarness harness;
        harness.start();
        QCOMPARE(layerNames(harness.navigator()), QStringList({"/home"}));
        QVERIFY(QTest::qWaitForWindowExposed(&harness.kiosk().window()));
        QVERIFY(harness.kiosk().window().isActiveWindow());
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
