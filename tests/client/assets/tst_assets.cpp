// The images and fonts compiled into checador_ui are reachable once initAssets() has run, and the
// two font names the screens use resolve to the bundled Roboto faces.

#include "assets/assets.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

class TestAssets : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the whole test case; initAssetsTwiceIsHarmless calls it a second time.
    void initTestCase() { initAssets(); }

    void imageLoads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("transparentCorner");
        // The columns are the resource path, the expected pixel size, and whether the top-left
        // pixel must be fully transparent.
        QTest::newRow("login") << ":/assets/login.png" << QSize(300, 300) << true;
        QTest::newRow("logo") << ":/assets/logo.png" << QSize(480, 140) << true;
        QTest::newRow("foto-perfil") << ":/assets/foto-perfil.png" << QSize(256, 256) << false;
        QTest::newRow("btnentrada") << ":/assets/btnentrada.png" << QSize(400, 140) << true;
        QTest::newRow("btnsalida") << ":/assets/btnsalida.png" << QSize(400, 140) << true;
    }

    void imageLoads()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, transparentCorner);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        // Images drawn over a coloured ground must not bring a background of their own.
        if (transparentCorner)
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void fontFilesArePresent()
    {
        for (const char* path :
             {":/assets/fonts/Roboto-Regular.ttf", ":/assets/fonts/Roboto-Medium.ttf"}) {
            QFile file(QString::fromLatin1(path));
            QVERIFY2(file.open(QIODevice::ReadOnly), path);
            // The size floor makes an empty or cut-off file fail, even though opening it would
            // succeed.
            QVERIFY(file.size() > 100000);
        }
    }

    void appFontResolves_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("weight");
        QTest::newRow("rregular") << "rregular" << int(QFont::Normal);
        QTest::newRow("rmedium") << "rmedium" << int(QFont::Medium);
        // An unrecognised family name still yields the regular face rather than a bold one.
        QTest::newRow("unknown name falls back to regular") << "rbold" << int(QFont::Normal);
    }

    void appFontResolves()
    {
        QFETCH(QString, family);
        QFETCH(int, weight);
        const QFont font = appFont(family, 16);
        QCOMPARE(font.pointSizeF(), 16.0);
        const QFontInfo info(font);
        // QFontInfo reports the font that was actually matched, not the family that was requested.
        QCOMPARE(info.family(), QStringLiteral("Roboto"));
        QCOMPARE(info.weight(), weight);
    }

    void initAssetsTwiceIsHarmless()
    {
        // A second call must leave both the images and the registered fonts usable.
        initAssets();
        QVERIFY(!QImage(QStringLiteral(":/assets/logo.png")).isNull());
        QCOMPARE(QFontInfo(appFont(QStringLiteral("rmedium"), 12)).weight(), int(QFont::Medium));
    }
};

QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
