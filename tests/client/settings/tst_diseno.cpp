/*
 * Tests how Diseno reads its colour and image keys from a SettingsStore and how colour text
 * becomes a QColor. It also tests which bundled asset or web address an image reference resolves
 * to, and how ImageCache fetches images. A stored colour such as "#18c2b2" is kept as "0xff" plus
 * the text after the hash, then parsed as an ARGB number; the defaults stay when the text is empty
 * or unreadable. The ImageCache tests run against a ScriptedServer and count its requests.
 */
#include "assets/assets.h"
#include "scriptedserver.h"
#include "settings/diseno.h"
#include "settings/imagecache.h"
#include "settings/settingsstore.h"
#include "testhelpers.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QtTest>

namespace {

// Encodes a solid red image of the given size as PNG bytes in memory, so the cache tests can check
// the decoded size.
QByteArray pngOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestDiseno : public QObject {
    Q_OBJECT

private slots:
    void defaultsWithNothingStored()
    {
        TempSettings temp;
        SettingsStore store(temp.path(), nullptr);
        Diseno diseno;
        diseno.ver_diseno(store);
        // Equality with a default-constructed Diseno shows that reading an empty store changes no
        // field.
        QCOMPARE(diseno, Diseno{});
        QCOMPARE(diseno.fondo(), QColor(0x03, 0x3f, 0x75));
        QCOMPARE(diseno.boton(), QColor(0x18, 0xc2, 0xb2));
        QCOMPARE(diseno.txtboton(), QColor(Qt::white));
        QCOMPARE(diseno.iconos(), QColor(Qt::white));
        QCOMPARE(diseno.imglogin, QString());
        QCOMPARE(diseno.imglogo, QString());
    }

    // Each row gives the stored text, the text Diseno keeps, the colour drawn and whether one
    // diagnostic line is expected.
    void storedColour_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("diagnosed");
        QTest::newRow("opaque red") << "#FF0000"
                                    << "0xffFF0000" << QColor(255, 0, 0, 255) << false;
        QTest::newRow("lower case") << "#18c2b2"
                                    << "0xff18c2b2" << QColor(0x18, 0xc2, 0xb2) << false;
        // Three digits make a number whose alpha byte is zero: fully transparent, as written.
        QTest::newRow("three digits") << "#abc"
                                      << "0xffabc" << QColor::fromRgba(0x000ffabc) << false;
        QTest::newRow("empty keeps default") << ""
                                             << "0xff033f75" << QColor(0x03, 0x3f, 0x75) << false;
        // Digits that are not hexadecimal are still kept as text, but the default colour is drawn
        // and one diagnostic line is written.
        QTest::newRow("not hexadecimal") << "#GGHHII"
                                         << "0xffGGHHII" << QColor(0x03, 0x3f, 0x75) << true;
        // The hash is optional: "00FF00" is kept as "0xff00FF00", an opaque green.
        QTest::newRow("without hash") << "00FF00"
                                      << "0xff00FF00" << QColor(0, 255, 0) << false;
        // Only "0xff" remains, read as 0x000000ff: alpha 0, red 0, green 0, blue 255.
        QTest::newRow("hash only") << "#"
                                   << "0xff" << QColor::fromRgba(0x000000ff) << false;
        // Digits past 32 bits fall off the top: 0xff1234567890 keeps its low 32 bits, 0x34567890,
        // so alpha is 0x34.
        QTest::newRow("longer than 32 bits")
            << "#1234567890"
            << "0xff1234567890" << QColor::fromRgba(0x34567890) << false;
    }
    void storedColour()
    {
        QFETCH(QString, stored);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QFETCH(bool, diagnosed);
        TempSettings temp;
        SettingsStore store(temp.path(), nullptr);
        store.write("cfondo", stored);
        DiagnosticLines lines;
        Diseno diseno;
        diseno.ver_diseno(store);
        QCOMPARE(diseno.cfondo, text);
        const QColor drawn = diseno.fondo();
        QCOMPARE(drawn, colour);
        // Alpha is checked on its own so a wrong transparency shows up as a separate failure.
        QCOMPARE(drawn.alpha(), colour.alpha());
        // Only the unreadable row expects a diagnostic line.
        QCOMPARE(lines.lines().size(), diagnosed ? 1 : 0);
    }

    // A distinct value under each of the six keys makes any field that reads another field's key
    // show up.
    void eachFieldReadsItsOwnKey()
    {
        TempSettings temp;
        SettingsStore store(temp.path(), nullptr);
        store.write("cfondo", "#010203");
        store.write("cboton", "#040506");
        store.write("ctxtboton", "#070809");
        store.write("ciconos", "#0a0b0c");
        store.write("imglogin", "https://x.test/login.png");
        store.write("imglogo", "imagenes/logo.png");
        Diseno diseno;
        diseno.ver_diseno(store);
        QCOMPARE(diseno.cfondo, QString("0xff010203"));
        QCOMPARE(diseno.cboton, QString("0xff040506"));
        QCOMPARE(diseno.ctxtboton, QString("0xff070809"));
        QCOMPARE(diseno.ciconos, QString("0xff0a0b0c"));
        QCOMPARE(diseno.imglogin, QString("https://x.test/login.png"));
        QCOMPARE(diseno.imglogo, QString("imagenes/logo.png"));
    }

    // Readable text is "0x" or "0X" followed by hex digits. A bare prefix, no prefix, an empty
    // string, a sign or an embedded space are unreadable.
    void colourText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        QTest::newRow("argb") << "0xff033f75" << true;
        QTest::newRow("upper prefix") << "0XFF033F75" << true;
        QTest::newRow("prefix only") << "0x" << false;
        QTest::newRow("no prefix") << "ff033f75" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("sign") << "0x-1" << false;
        QTest::newRow("space") << "0xff 00" << false;
    }
    void colourText()
    {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        DiagnosticLines lines;
        const QColor fallback(1, 2, 3);
        const QColor colour = colorFromText(text, fallback);
        // An unreadable text returns the fallback exactly and writes a diagnostic line; a readable
        // one writes none. The fallback (1,2,3) matches no readable row, so a readable result
        // never equals it.
        QCOMPARE(colour == fallback, !readable);
        QCOMPARE(lines.lines().isEmpty(), readable);
    }

    // Each row expects either an asset path or a web address, never both. An empty reference and
    // the standard "imagenes/" name map to the bundled asset of that kind.
    void imageRule_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<ImageKind>("kind");
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QUrl>("url");
        const QString logo = ":/assets/logo.png", login = ":/assets/login.png";
        QTest::newRow("logo empty") << "" << ImageKind::Logo << logo << QUrl();
        QTest::newRow("logo standard") << "imagenes/logo.png" << ImageKind::Logo << logo << QUrl();
        QTest::newRow("logo asset") << "assets/logo.png" << ImageKind::Logo << logo << QUrl();
        // A web address is returned as a URL with no asset, even for the logo.
        QTest::newRow("logo web") << "https://x.test/l.png" << ImageKind::Logo << QString()
                                  << QUrl("https://x.test/l.png");
        QTest::newRow("login empty") << "" << ImageKind::Login << login << QUrl();
        QTest::newRow("login standard")
            << "imagenes/login.png" << ImageKind::Login << login << QUrl();
        // The asset name is the logo's shortcut only; for the login image it is an address.
        QTest::newRow("login asset name")
            << "assets/login.png" << ImageKind::Login << QString() << QUrl("assets/login.png");
        QTest::newRow("login web") << "http://x.test/a b.png" << ImageKind::Login << QString()
                                   << QUrl("http://x.test/a b.png");
    }
    void imageRule()
    {
        QFETCH(QString, reference);
        QFETCH(ImageKind, kind);
        QFETCH(QString, asset);
        QFETCH(QUrl, url);
        QCOMPARE(imageSource(reference, kind), (ImageSource{asset, url}));
        // Every expected asset must also load as a real image once initAssets has run.
        if (!asset.isEmpty()) {
            initAssets();
            QVERIFY2(!QImage(asset).isNull(), qPrintable(asset));
        }
    }

    // Two fetches made before the answer share one request. A third after it is served from memory
    // at once. clear() drops the entry, so a fourth goes to the server again.
    void imageCacheDownloadsOnceUntilCleared()
    {
        ScriptedServer server;
        server.answer("/logo.png",
                      ScriptedServer::Reply::text(pngOfSize(240, 80), 200, "image/png"));
        QNetworkAccessManager network;
        ImageCache cache(&network);
        const QUrl url = server.baseUrl().toString() + "/logo.png";

        QList<QSize> got;
        cache.fetch(url, this, [&](const QImage& image) { got << image.size(); });
        cache.fetch(url, this,
                    [&](const QImage& image) { got << image.size(); }); // joins the first
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got, QList<QSize>({QSize(240, 80), QSize(240, 80)}));
        QCOMPARE(server.requests().size(), 1);

        cache.fetch(url, this, [&](const QImage& image) { got << image.size(); });
        QCOMPARE(got.size(), 3); // from memory, at once
        QCOMPARE(server.requests().size(), 1);

        cache.clear();
        QCOMPARE(cache.cached(url), std::nullopt);
        cache.fetch(url, this, [&](const QImage& image) { got << image.size(); });
        QTRY_COMPARE(got.size(), 4);
        QCOMPARE(server.requests().size(), 2);
    }

    // A 404 and a 200 whose body is not an image must both end with the callback given a null
    // QImage.
    void imageCacheFailuresGiveNoImage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not found") << "/missing.png" << 404 << QByteArray("no");
        QTest::newRow("not an image") << "/garbage.png" << 200 << QByteArray("<html>nope</html>");
    }
    void imageCacheFailuresGiveNoImage()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedServer server;
        server.answer(path, ScriptedServer::Reply::text(body, status));
        QNetworkAccessManager network;
        ImageCache cache(&network);
        DiagnosticLines lines;
        std::optional<QImage> got;
        cache.fetch(server.baseUrl().toString() + path, this, [&](const QImage& i) { got = i; });
        // The callback still runs on failure; a null image is how the failure reaches the caller.
        QTRY_VERIFY(got.has_value());
        QVERIFY(got->isNull());
    }

    // The receiver is deleted before the reply arrives. The image is still cached, but the
    // callback must never run.
    void imageCacheDropsAnswersForClosedScreens()
    {
        ScriptedServer server;
        server.answer("/logo.png",
                      ScriptedServer::Reply::text(pngOfSize(10, 10), 200, "image/png"));
        QNetworkAccessManager network;
        ImageCache cache(&network);
        auto* screen = new QObject;
        bool called = false;
        cache.fetch(server.baseUrl().toString() + "/logo.png", screen,
                    [&](const QImage&) { called = true; });
        delete screen;
        // Waiting on the cache, not the callback, shows that the download itself finished.
        QTRY_VERIFY(cache.cached(server.baseUrl().toString() + "/logo.png").has_value());
        QVERIFY(!called);
    }

    // A file: address gets no request, and the callback still receives a null image.
    void nonWebAddressesAreNotFetched()
    {
        QNetworkAccessManager network;
        ImageCache cache(&network);
        DiagnosticLines lines;
        std::optional<QImage> got;
        cache.fetch(QUrl("file:///etc/hostname"), this, [&](const QImage& i) { got = i; });
        QTRY_VERIFY(got.has_value());
        QVERIFY(got->isNull());
    }
};

QTEST_MAIN(TestDiseno)
#include "tst_diseno.moc"
