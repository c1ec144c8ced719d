// Request bodies and decimal texts, checked as bytes, without a network.

#include "service/decimaltext.h"
#include "service/encoding.h"
#include "service/servicerequest.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <bit>
#include <cmath>
#include <limits>

// Qt Test runs each private slot as one test. A slot named X_data adds rows, and slot X reads them
// with QFETCH, once per row, each under its row name.
class TestServiceEncoding : public QObject {
    Q_OBJECT

private slots:
    void formUrlEncoding_data();
    void formUrlEncoding();
    void everyByteOfFormEncoding();
    void builtRequests_data();
    void builtRequests();
    void multipartLayout();
    void multipartNamesCannotBreakHeaders();
    void boundaryAvoidsContent();
    void fileNameOfPath_data();
    void fileNameOfPath();
    void decimalTextRows_data();
    void decimalTextRows();
    void decimalTextRoundTripsAndForm();
};

// The rows give the rule by example. Letters, digits and the four marks *-._ pass unchanged, and a
// space becomes "+". Every other UTF-8 byte becomes "%" plus two upper-case hex digits. So "a b
// c" gives "a+b++c", one plus per space, and a two-byte accented letter gives two escapes.
void TestServiceEncoding::formUrlEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("kept as is") << u"AZaz09*-._"_qs << QByteArray("AZaz09*-._");
    QTest::newRow("space is plus") << u"a b  c"_qs << QByteArray("a+b++c");
    QTest::newRow("reserved") << u"&=+%/?#~!'()"_qs
                              << QByteArray("%26%3D%2B%25%2F%3F%23%7E%21%27%28%29");
    QTest::newRow("accents upper-case hex") << u"ñÑáü"_qs << QByteArray("%C3%B1%C3%91%C3%A1%C3%BC");
    QTest::newRow("four-byte UTF-8") << u"😀"_qs << QByteArray("%F0%9F%98%80");
    QTest::newRow("line breaks and tab") << u"a\r\n\tb"_qs << QByteArray("a%0D%0A%09b");
    QTest::newRow("NUL") << QString(QChar(0)) << QByteArray("%00");
}

void TestServiceEncoding::formUrlEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    // The comparison is byte for byte, so a lower-case hex digit or a "%20" in place of "+" fails
    // the row.
    QCOMPARE(formUrlEncode(text), encoded);
}

// Each of the 256 byte values, against the rule stated independently here.
void TestServiceEncoding::everyByteOfFormEncoding()
{
    // Below 128 each character is one UTF-8 byte, so the expected text can be worked out from c
    // alone.
    for (int c = 0; c < 128; ++c) { // one UTF-8 byte per character below 128
        const QByteArray got = formUrlEncode(QString(QChar(c)));
        const bool kept = QByteArray("*-._").contains(char(c)) || std::isalnum(c);
        // Worked: c = 10 gives number(10, 16) = "a", padded to "0a", then upper-cased to "0A", so
        // the result is "%0A". c = 32 gives "+". c = 'A' stays "A".
        const QByteArray want =
            kept       ? QByteArray(1, char(c))
            : c == ' ' ? QByteArray("+")
                       : "%" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        QCOMPARE(got, want);
    }
    // Characters 128 to 255 take two UTF-8 bytes, and every byte is escaped, so the result is
    // "%XX%XX", six characters.
    for (int c = 128; c < 256; ++c) { // Latin-1 letters become two escaped UTF-8 bytes
        const QByteArray got = formUrlEncode(QString(QChar(c)));
        QCOMPARE(got.size(), 6);
        // Decoding the escapes must give back exactly the UTF-8 bytes of the character. Checking
        // this against Qt's own encoder keeps the test independent of formUrlEncode.
        QCOMPARE(QByteArray::fromPercentEncoding(got), QString(QChar(c)).toUtf8());
        // The output has only "%" and hex digits, so it stays unchanged under toUpper only if
        // every hex letter is already upper-case.
        QCOMPARE(got, got.toUpper());
    }
}

// Each row names a builder, then gives its full URL, its time-limit flag and its exact body. The
// password "p 1" shows up as "p+1", so each value is form-encoded. Field names and their order
// come from the builder. The seven submit values come out as eight fields with an empty value5.
void TestServiceEncoding::builtRequests_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("hasTimeLimit");
    QTest::addColumn<QByteArray>("body");

    const QString php = u"http://10.0.0.5:8080/relvanateam/php/"_qs;
    QTest::newRow("login") << "login" << php + "ingresar.php" << true
                           << QByteArray("pass=p+1&idemp=e");
    QTest::newRow("logout") << "logout" << php + "salir.php" << true
                            << QByteArray("usuario=u&pass=p+1");
    QTest::newRow("worker check") << "check" << php + "confirmar_trabajador.php" << true
                                  << QByteArray(
                                         "trabajador=p+1&empresa=u&sucursal=s&configuracion=2");
    QTest::newRow("form submission")
        << "submit" << php + "subir_media.php" << true
        << QByteArray(
               "value1=u&value2=19.5&value3=-99.0&value4=1&value5=&value6=p+1&value7=s&value8=2");
    QTest::newRow("notice") << "notice" << php + "avisero.php" << true
                            << QByteArray("usuario=u&passtra=p+1&es=2");
    QTest::newRow("history") << "history" << php + "registros.php" << false
                             << QByteArray("usuario=u&fecha=2024-03-07&passtrabus=p+1");
    QTest::newRow("profile") << "profile" << php + "datos_perfil.php" << false
                             << QByteArray("usuario=u");
}

void TestServiceEncoding::builtRequests()
{
    QFETCH(QString, which);
    QFETCH(QString, url);
    QFETCH(bool, hasTimeLimit);
    QFETCH(QByteArray, body);

    // The base has no path. The expected URLs show that the builders add the same path prefix and
    // then the endpoint name.
    const QUrl base(u"http://10.0.0.5:8080"_qs);
    const QString p = u"p 1"_qs;
    // r is default-constructed and then replaced by the builder whose name matches the row's
    // which.
    ServiceRequest r;
    if (which == "login")
        r = ServiceRequests::login(base, p, u"e"_qs);
    else if (which == "logout")
        r = ServiceRequests::logout(base, u"u"_qs, p);
    else if (which == "check")
        r = ServiceRequests::checkWorker(base, p, u"u"_qs, u"s"_qs, u"2"_qs);
    else if (which == "submit")
        r = ServiceRequests::submit(
            base, {u"u"_qs, u"19.5"_qs, u"-99.0"_qs, u"1"_qs, p, u"s"_qs, u"2"_qs});
    else if (which == "notice")
        r = ServiceRequests::notice(base, u"u"_qs, p, u"2"_qs);
    else if (which == "history")
        r = ServiceRequests::history(base, u"u"_qs, u"2024-03-07"_qs, p);
    else if (which == "profile")
        r = ServiceRequests::profile(base, u"u"_qs);

    // Every builder tested here gives form encoding with the same UTF-8 content type. Only the
    // history and profile rows have no time limit.
    QVERIFY(r.canBeSent());
    QCOMPARE(r.url, QUrl(url));
    QCOMPARE(r.encoding, ServiceRequest::Encoding::Form);
    QCOMPARE(r.contentType, QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(r.hasTimeLimit, hasTimeLimit);
    QCOMPARE(r.body, body);
}

void TestServiceEncoding::multipartLayout()
{
    // The file bytes are given with an explicit length of 4 because they contain a NUL. A
    // QByteArray made from a plain char pointer would stop at that NUL.
    const ServiceRequest r = ServiceRequests::submitWithPhoto(
        QUrl(u"https://svc.example"_qs),
        {u"acme"_qs, u"1.0"_qs, u"2.0"_qs, u"2"_qs, u"á b"_qs, u"9"_qs, u"1"_qs}, u"captura.png"_qs,
        QByteArray("\x00\x01\r\n", 4), "BOUND");
    QVERIFY(r.canBeSent());
    QCOMPARE(r.url, QUrl(u"https://svc.example/relvanateam/php/subir_media.php"_qs));
    QCOMPARE(r.encoding, ServiceRequest::Encoding::Multipart);
    QCOMPARE(r.contentType, QByteArray("multipart/form-data; boundary=BOUND"));
    // Unlike the form submit, the submit with a photo has no time limit.
    QVERIFY(!r.hasTimeLimit);
    // Each part is a boundary line, a header, a blank line and then the value. Text values are raw
    // UTF-8 and are not percent-escaped. The empty value5 part is still sent. The file part copies
    // its bytes unchanged, even the CR LF. The body then ends with CR LF and the closing boundary
    // with two trailing dashes.
    const QByteArray expected =
        QByteArray(
            "--BOUND\r\nContent-Disposition: form-data; name=\"value1\"\r\n\r\nacme\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value2\"\r\n\r\n1.0\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value3\"\r\n\r\n2.0\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value4\"\r\n\r\n2\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value5\"\r\n\r\n\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value6\"\r\n\r\n\xc3\xa1 b\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value7\"\r\n\r\n9\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"value8\"\r\n\r\n1\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"captura.png\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n") +
        QByteArray("\x00\x01\r\n", 4) + "\r\n--BOUND--\r\n";
    QCOMPARE(r.body, expected);
}

void TestServiceEncoding::multipartNamesCannotBreakHeaders()
{
    // The file name holds a quote, a CR and an LF. They come back percent-escaped inside
    // filename="...", so the name cannot end the header early. On failure QVERIFY2 prints the
    // whole body.
    const QByteArray body = multipartBody({}, {u"file"_qs, u"a\"b\r\nc.png"_qs, "x"}, "B");
    QVERIFY2(body.contains("filename=\"a%22b%0D%0Ac.png\"\r\n"), body.constData());
}

void TestServiceEncoding::boundaryAvoidsContent()
{
    // Only empty content is passed. The test therefore checks that two calls differ, the length
    // range, and the alphabet of letters, digits and hyphen.
    const QByteArray a = multipartBoundary({});
    const QByteArray b = multipartBoundary({});
    QVERIFY(a != b);
    QVERIFY(a.size() >= 27 && a.size() <= 70); // RFC 2046 allows up to 70 characters
    QVERIFY(QRegularExpression(u"^[A-Za-z0-9-]+$"_qs).match(QString::fromLatin1(a)).hasMatch());
}

// The name is whatever follows the last slash. A path with no slash gives back the whole path, and
// a trailing slash gives an empty name.
void TestServiceEncoding::fileNameOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("temporary photo") << "/tmp/checador/captura.png"
                                     << "captura.png";
    QTest::newRow("no directory") << "captura.png"
                                  << "captura.png";
    QTest::newRow("trailing slash") << "/tmp/"
                                    << "";
}

void TestServiceEncoding::fileNameOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // The leading :: calls the free function, because this slot has the same name.
    QCOMPARE(::fileNameOfPath(path), name);
}

// Whole values keep ".0". Values from 1e-6 up stay in plain decimal. Nonzero values below 1e-6
// switch to exponent form, with no "+" and no leading zero in the exponent. -0.0 keeps its sign.
// 0.1 + 0.2 needs all 17 significant digits to read back. At 1e21 the form changes to "1e+21".
void TestServiceEncoding::decimalTextRows_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole degrees") << 19.0 << "19.0";
    QTest::newRow("whole west") << -99.0 << "-99.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("city") << 19.4326077 << "19.4326077";
    QTest::newRow("west") << -99.133208 << "-99.133208";
    QTest::newRow("tenth") << 0.1 << "0.1";
    QTest::newRow("sum shows its error") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("one millionth stays fixed") << 1e-6 << "0.000001";
    QTest::newRow("below one millionth") << 5e-7 << "5e-7";
    QTest::newRow("below one millionth, south") << -5e-7 << "-5e-7";
    QTest::newRow("several digits in exponent form") << 1.25e-9 << "1.25e-9";
    QTest::newRow("just below one millionth") << 9.99e-7 << "9.99e-7";
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << "5e-324";
    QTest::newRow("180") << 180.0 << "180.0";
    QTest::newRow("large whole") << 123456789012345680000.0 << "123456789012345680000.0";
    QTest::newRow("1e21") << 1e21 << "1e+21";
}

void TestServiceEncoding::decimalTextRows()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(decimalText(value), text);
}

// For many doubles: the text reads back as the very same double, has the promised form, and
// no shorter digit string would do.
void TestServiceEncoding::decimalTextRoundTripsAndForm()
{
    // fixed needs an integer part without leading zeros, a point and at least one digit. exponent
    // needs one nonzero leading digit and, if there is a fraction, one that does not end in zero.
    // Only negative exponents match, because the random values stay below 1e21.
    static const QRegularExpression fixed(u"^-?(0|[1-9][0-9]*)\\.[0-9]+$"_qs);
    static const QRegularExpression exponent(u"^-?[1-9](\\.[0-9]*[1-9])?e-[1-9][0-9]*$"_qs);
    // A fixed seed gives the same 100000 values on every run, so a failure can be repeated.
    QRandomGenerator random(20240307);

    // The lambda returns an empty string when v passes, or a message naming the first failed
    // check.
    auto check = [&](double v) {
        const QString text = decimalText(v);
        bool ok = false;
        const double back = text.toDouble(&ok);
        // Bit patterns are compared instead of using ==. This tells 0.0 from -0.0, so the text
        // must keep the sign of zero to read back.
        if (!ok || std::bit_cast<quint64>(back) != std::bit_cast<quint64>(v))
            return QStringLiteral("%1 does not read back (got %2)").arg(text).arg(back, 0, 'g', 17);
        // Zero is excluded from small, so 0.0 and -0.0 must use plain decimal form.
        const bool small = std::fabs(v) < 1e-6 && v != 0;
        if (small && !exponent.match(text).hasMatch())
            return QStringLiteral("%1 should be in exponent form").arg(text);
        if (!small && !fixed.match(text).hasMatch())
            return QStringLiteral("%1 should be plain decimal").arg(text);
        // std::signbit covers -0.0, for which v < 0 is false.
        if ((v < 0 || std::signbit(v)) != text.startsWith(QLatin1Char('-')))
            return QStringLiteral("%1 has the wrong sign").arg(text);
        // Shortest: the significant digits are as few as the %g round trip needs.
        for (int precision = 1; precision <= 17; ++precision) {
            const double shorter = QString::number(v, 'g', precision).toDouble();
            if (shorter == v) {
                QString digits = text;
                // Drop the exponent and everything after it, so only mantissa digits are counted.
                digits.remove(QRegularExpression(u"e.*$"_qs));
                digits.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
                // Leading and trailing zeros only place the point, so they are not significant.
                // For 0.1 the digits "01" become "1".
                while (digits.startsWith(QLatin1Char('0')))
                    digits.remove(0, 1);
                while (digits.endsWith(QLatin1Char('0')))
                    digits.chop(1);
                if (digits.size() > std::max(precision, 1))
                    return QStringLiteral("%1 is longer than %2 digits").arg(text).arg(precision);
                break;
            }
        }
        return QString();
    };

    for (int i = 0; i < 100000; ++i) {
        double v = 0;
        // The four kinds of value take turns, by i modulo 4.
        switch (i % 4) {
        case 0:
            v = random.bounded(180.0) - 90.0;
            break; // latitudes
        case 1:
            v = random.bounded(360.0) - 180.0;
            break; // longitudes
        case 2:
            // The value lies in [-0.5, 0.5) and is scaled by 2 to the power of an exponent in
            // [-1080, 70). This reaches subnormals, and the smallest scales round to zero. The top
            // magnitude is 2^68, about 2.95e20, which is below 1e21.
            v = std::ldexp(random.generateDouble() - 0.5, // across magnitudes, tiny ones too
                           int(random.bounded(-1080, 70)));
            break;
        case 3: { // arbitrary bit patterns that are finite and below 1e21
            v = std::bit_cast<double>(random.generate64());
            // fmod brings large finite values into (-1e6, 1e6). For an infinity or NaN, fmod gives
            // NaN, and the next check replaces that NaN with 1.5.
            if (!std::isfinite(v) || std::fabs(v) >= 1e21)
                v = std::fmod(v, 1e6);
            if (!std::isfinite(v))
                v = 1.5;
            break;
        }
        }
        // Every thousandth value is rounded to a whole number, so the ".0" form gets tested too.
        if (i % 1000 == 0) // whole degrees
            v = std::round(v);
        const QString problem = check(v);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

QTEST_GUILESS_MAIN(TestServiceEncoding)
#include "tst_serviceencoding.moc"
