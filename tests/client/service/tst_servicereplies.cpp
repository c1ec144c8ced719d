// Reply layouts: every parser takes any text and says which case it is, never crashing.

#include "service/replies.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

using LoginKind = LoginReply::Kind;
using CheckKind = WorkerCheckReply::Kind;
using NoticeKind = NoticeReply::Kind;
using HistoryKind = HistoryReply::Kind;

class TestServiceReplies : public QObject {
    Q_OBJECT

private slots:
    void splitting_data();
    void splitting();
    void loginReply_data();
    void loginReply();
    void loginReplyFields();
    void branchItems();
    void workerCheck_data();
    void workerCheck();
    void jsonTextForm_data();
    void jsonTextForm();
    void notice_data();
    void notice();
    void history_data();
    void history();
    void historyRecords();
    void profile_data();
    void profile();
    void noParserCrashesOnAnyText();
};

// splitFields cuts on "##", reading from the left. Empty text gives one empty field, and a
// trailing separator gives an empty last field. In "###" the first two hashes form the separator
// and the third stays as text. A lone "#" is kept as text, as in a colour code.
void TestServiceReplies::splitting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("no separator") << "Contraseña incorrecta"
                                  << QStringList{"Contraseña incorrecta"};
    QTest::newRow("empty text") << "" << QStringList{""};
    QTest::newRow("1 and separator") << "1##" << QStringList{"1", ""};
    QTest::newRow("empty pieces count") << "a####b##" << QStringList{"a", "", "b", ""};
    QTest::newRow("three hashes: cut from the left") << "a###b" << QStringList{"a", "#b"};
    QTest::newRow("single hash is text") << "#1E8C3A##x" << QStringList{"#1E8C3A", "x"};
}

void TestServiceReplies::splitting()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QCOMPARE(splitFields(text), fields);
}

// A login reply is accepted when the first field is exactly "1" and there are at least ten fields.
// Otherwise a first field of "1" makes the reply malformed. Any other first field is refused, and
// the message is that first field alone, untrimmed. The ten string ends in "##", so its tenth
// field is empty and still counts.
void TestServiceReplies::loginReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LoginKind>("kind");
    QTest::addColumn<QString>("message");

    const QString ten = u"1##acme##a##b##c##d##imagenes/login.png##imagenes/logo.png##2##"_qs;
    QTest::newRow("accepted, ten fields") << ten << LoginKind::Accepted << QString();
    QTest::newRow("accepted, fields after the tenth ignored")
        << ten + "##extra##more" << LoginKind::Accepted << QString();
    QTest::newRow("bare message") << "Empresa no encontrada" << LoginKind::Refused
                                  << "Empresa no encontrada";
    QTest::newRow("0 with explanation shows only 0")
        << "0##la contraseña no coincide" << LoginKind::Refused << "0";
    QTest::newRow("empty reply") << "" << LoginKind::Refused << "";
    QTest::newRow("1 alone") << "1" << LoginKind::Malformed << QString();
    QTest::newRow("1 and separator") << "1##" << LoginKind::Malformed << QString();
    // Cutting at the last "##" drops the empty tenth field, which leaves nine.
    QTest::newRow("nine fields") << ten.left(ten.lastIndexOf(u"##"_qs)) << LoginKind::Malformed
                                 << QString();
    QTest::newRow("leading space is a message") << " 1##acme" << LoginKind::Refused << " 1";
    QTest::newRow("Connection Timeout text")
        << "Connection Timeout" << LoginKind::Refused << "Connection Timeout";
}

void TestServiceReplies::loginReply()
{
    QFETCH(QString, text);
    QFETCH(LoginKind, kind);
    QFETCH(QString, message);
    const LoginReply reply = parseLoginReply(text);
    QCOMPARE(reply.kind, kind);
    // The message is checked only for refused rows. The accepted and malformed rows give an empty
    // string only as a placeholder.
    if (kind == LoginKind::Refused)
        QCOMPARE(reply.message, message);
}

void TestServiceReplies::loginReplyFields()
{
    // "acme###033F75" splits into "acme" and "#033F75" because the leftmost two hashes form the
    // separator, so each colour keeps its "#". The reply has 11 fields, and fieldCount counts all
    // of them, including those past the tenth.
    const LoginReply reply = parseLoginReply(
        u"1##acme###033F75###FFFFFF###000000###C00003##https://x/l.png##imagenes/logo.png##"
        "3##Centro**1**s1---Norte**2**s2---##ignored"_qs);
    QCOMPARE(reply.kind, LoginKind::Accepted);
    QCOMPARE(reply.usuario, u"acme"_qs);
    QCOMPARE(reply.cfondo, u"#033F75"_qs);
    QCOMPARE(reply.cboton, u"#FFFFFF"_qs);
    QCOMPARE(reply.ctxtboton, u"#000000"_qs);
    QCOMPARE(reply.ciconos, u"#C00003"_qs);
    QCOMPARE(reply.imglogin, u"https://x/l.png"_qs);
    QCOMPARE(reply.imglogo, u"imagenes/logo.png"_qs);
    QCOMPARE(reply.tipoChecador, u"3"_qs);
    QCOMPARE(reply.sucursales, u"Centro**1**s1---Norte**2**s2---"_qs);
    QVERIFY(reply.hasBranchList());
    QCOMPARE(reply.fieldCount, 11);
}

void TestServiceReplies::branchItems()
{
    // splitBranchList cuts on "---". A trailing "---" gives an empty last item, and empty text
    // still gives one empty item.
    QCOMPARE(splitBranchList(u"Centro**1**s1---Norte**2**s2---"_qs),
             (QStringList{"Centro**1**s1", "Norte**2**s2", ""}));
    QCOMPARE(splitBranchList(QString()), QStringList{""});

    // parseBranchItem cuts on "**" and takes the name, mode and id in that order. Extra pieces are
    // ignored and an empty id is allowed. Two pieces, or empty text, give no item.
    const auto item = parseBranchItem(u"Sucursal Centro**3**s-17**extra"_qs);
    QVERIFY(item);
    QCOMPARE(item->name, u"Sucursal Centro"_qs);
    QCOMPARE(item->mode, u"3"_qs);
    QCOMPARE(item->id, u"s-17"_qs);

    const auto ninguna = parseBranchItem(u"Ninguna**1**"_qs);
    QVERIFY(ninguna);
    QCOMPARE(ninguna->name, u"Ninguna"_qs);
    QCOMPARE(ninguna->id, QString());

    QVERIFY(!parseBranchItem(u"Centro**1"_qs));
    QVERIFY(!parseBranchItem(QString()));
}

// A first field of "1" with a second field means found, and the name is the second field. "1"
// alone is malformed. Any other reply is refused, and unlike login, the message is the whole text
// with its separators.
void TestServiceReplies::workerCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CheckKind>("kind");
    QTest::addColumn<QString>("nameOrMessage");
    QTest::newRow("found") << "1##Ana López" << CheckKind::Found << "Ana López";
    QTest::newRow("found, more fields ignored") << "1##Ana##x##y" << CheckKind::Found << "Ana";
    QTest::newRow("1 and separator: empty name") << "1##" << CheckKind::Found << "";
    QTest::newRow("1 alone") << "1" << CheckKind::Malformed << "";
    QTest::newRow("leading space refuses, whole text")
        << " 1##Ana" << CheckKind::Refused << " 1##Ana";
    QTest::newRow("message with separators kept whole")
        << "0##No existe##el trabajador" << CheckKind::Refused << "0##No existe##el trabajador";
    QTest::newRow("empty") << "" << CheckKind::Refused << "";
}

void TestServiceReplies::workerCheck()
{
    QFETCH(QString, text);
    QFETCH(CheckKind, kind);
    QFETCH(QString, nameOrMessage);
    const WorkerCheckReply reply = parseWorkerCheckReply(text);
    QCOMPARE(reply.kind, kind);
    if (kind == CheckKind::Found)
        QCOMPARE(reply.name, nameOrMessage);
    if (kind == CheckKind::Refused)
        QCOMPARE(reply.message, nameOrMessage);
}

void TestServiceReplies::jsonTextForm_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("number 1") << "1" << true << "1";
    QTest::newRow("negative integer") << " -42 " << true << "-42";
    QTest::newRow("1.0 is a fraction") << "1.0" << true << "1.0";
    QTest::newRow("exponent") << "5e-7" << true << "5e-7";
    QTest::newRow("large integer") << "9007199254740993" << true << "9007199254740993";
    QTest::newRow("string") << "\"1\"" << true << "1";
    QTest::newRow("escaped string") << "\"a\\u00f1\\n\"" << true << "añ\n";
    QTest::newRow("true") << "true" << true << "true";
    QTest::newRow("null") << "null" << true << "null";
    QTest::newRow("array") << "[1, \"a\"]" << true << "[1,\"a\"]";
    QTest::newRow("object") << "{\"b\": 1}" << true << "{\"b\":1}";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("two values") << "1 2" << false << "";
    QTest::newRow("values apart") << "1],[2" << false << "";
    QTest::newRow("closing bracket") << "]" << false << "";
    QTest::newRow("bare word") << "El trabajador no existe" << false << "";
    QTest::newRow("unterminated") << "{\"a\":" << false << "";
}

void TestServiceReplies::jsonTextForm()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    QString problem;
    const auto value = parseJson(json, &problem);
    // The two functions must agree on whether the text is valid JSON.
    QCOMPARE(bool(value), valid);
    const auto textOf = jsonTextOf(json);
    QCOMPARE(bool(textOf), valid);
    if (valid)
        QCOMPARE(*textOf, text);
    else
        QVERIFY(!problem.isEmpty());
}

void TestServiceReplies::notice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<NoticeKind>("kind");
    const QString full = uR"({"respuesta":"1","coltit":"#FFFFFF","fondotit":"#033F75",)"
                         R"("titulo":"Aviso","mensaje":"<p>Hola</p>"})"_qs;
    QTest::newRow("notice") << full << NoticeKind::Notice;
    QTest::newRow("respuesta 0") << R"({"respuesta":"0"})" << NoticeKind::NoNotice;
    QTest::newRow("respuesta number 1") << R"({"respuesta":1,"coltit":"a","fondotit":"b",)"
                                           R"("titulo":"c","mensaje":"d"})"
                                        << NoticeKind::NoNotice;
    QTest::newRow("respuesta missing") << "{}" << NoticeKind::NoNotice;
    QTest::newRow("respuesta 1 without mensaje")
        << R"({"respuesta":"1","coltit":"a","fondotit":"b","titulo":"c"})"
        << NoticeKind::Incomplete;
    QTest::newRow("respuesta 1 with a number title")
        << R"({"respuesta":"1","coltit":"a","fondotit":"b","titulo":3,"mensaje":"d"})"
        << NoticeKind::Incomplete;
    QTest::newRow("list") << "[]" << NoticeKind::NotObject;
    QTest::newRow("number") << "1" << NoticeKind::NotObject;
    QTest::newRow("null") << "null" << NoticeKind::NotObject;
    QTest::newRow("not JSON") << "<html>error</html>" << NoticeKind::NotJson;
    QTest::newRow("empty") << "" << NoticeKind::NotJson;
}

void TestServiceReplies::notice()
{
    QFETCH(QString, text);
    QFETCH(NoticeKind, kind);
    const NoticeReply reply = parseNoticeReply(text);
    QCOMPARE(reply.kind, kind);
    if (kind == NoticeKind::Notice) {
        QCOMPARE(reply.coltit, u"#FFFFFF"_qs);
        QCOMPARE(reply.fondotit, u"#033F75"_qs);
        QCOMPARE(reply.titulo, u"Aviso"_qs);
        QCOMPARE(reply.mensaje, u"<p>Hola</p>"_qs);
    }
    // Only the two kinds for bad layouts must explain themselves in problem.
    if (kind == NoticeKind::NotObject || kind == NoticeKind::NotJson)
        QVERIFY(!reply.problem.isEmpty());
}

void TestServiceReplies::history_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<HistoryKind>("kind");
    QTest::addColumn<int>("records");

    const QString record = uR"({"id":"7","nombre":"Ana","fecha":"2024-03-07","colre":"#1E8C3A",)"
                           R"("registro":"Entrada","hora":"09:00","coldif":"#FF0000",)"
                           R"("diferencia":"+5","sucursal":"Centro","direccion":"Av. 1"})"_qs;
    QTest::newRow("null") << "null" << HistoryKind::NoRecords << 0;
    QTest::newRow("null and line break") << "null\n" << HistoryKind::Unreadable << 0;
    QTest::newRow("unknown worker") << "El trabajador no existe" << HistoryKind::UnknownWorker << 0;
    QTest::newRow("unknown worker, other case")
        << "El Trabajador no existe" << HistoryKind::Unreadable << 0;
    QTest::newRow("empty list") << "[]" << HistoryKind::Records << 0;
    QTest::newRow("three records")
        << "[" + record + "," + record + "," + record + "]" << HistoryKind::Records << 3;
    QTest::newRow("nulls and missing keys")
        << R"([{"id":null,"colre":"","coldif":"#000000","nombre":null}])" << HistoryKind::Records
        << 1;
    QTest::newRow("colre a number")
        << R"([{"colre":255,"coldif":"#000000"}])" << HistoryKind::Unreadable << 0;
    QTest::newRow("colre null") << R"([{"colre":null,"coldif":"#000000"}])"
                                << HistoryKind::Unreadable << 0;
    QTest::newRow("coldif missing") << R"([{"colre":"#000000"}])" << HistoryKind::Unreadable << 0;
    QTest::newRow("id a number") << R"([{"id":7,"colre":"#1","coldif":"#2"}])"
                                 << HistoryKind::Unreadable << 0;
    QTest::newRow("hora a number")
        << R"([{"hora":9,"colre":"#1","coldif":"#2"}])" << HistoryKind::Unreadable << 0;
    QTest::newRow("one bad record spoils the list")
        << "[" + record + R"(,{"colre":true,"coldif":"x"}])" << HistoryKind::Unreadable << 0;
    QTest::newRow("element not an object") << "[" + record + ",1]" << HistoryKind::Unreadable << 0;
    QTest::newRow("object, not a list") << record << HistoryKind::Unreadable << 0;
    QTest::newRow("not JSON") << "Warning: mysqli" << HistoryKind::Unreadable << 0;
    QTest::newRow("empty") << "" << HistoryKind::Unreadable << 0;
}

void TestServiceReplies::history()
{
    QFETCH(QString, text);
    QFETCH(HistoryKind, kind);
    QFETCH(int, records);
    const HistoryReply reply = parseHistoryReply(text);
    QCOMPARE(reply.kind, kind);
    // Every kind except Records comes with zero records.
    QCOMPARE(reply.records.size(), records);
}

void TestServiceReplies::historyRecords()
{
    const HistoryReply reply = parseHistoryReply(
        uR"([{"id":"1","nombre":"Ana","fecha":"2024-03-06","colre":"#1E8C3A","registro":"Entrada",)"
        R"("hora":"09:00","coldif":"##FF#0000","diferencia":"+5","sucursal":"Centro",)"
        R"("direccion":"Av. Juárez 1"},)"
        R"({"colre":"","coldif":"abc","nombre":null,"fecha":"2024-03-07"}])"_qs);
    QCOMPARE(reply.kind, HistoryKind::Records);
    QCOMPARE(reply.records.size(), 2);

    const Registro& first = reply.records[0];
    QCOMPARE(first.nombre, std::optional(u"Ana"_qs));
    QCOMPARE(first.fecha, std::optional(u"2024-03-06"_qs));
    QCOMPARE(first.colre, u"1E8C3A"_qs);
    QCOMPARE(first.registro, std::optional(u"Entrada"_qs));
    QCOMPARE(first.hora, std::optional(u"09:00"_qs));
    QCOMPARE(first.coldif, u"FF0000"_qs); // every "#" goes
    QCOMPARE(first.diferencia, std::optional(u"+5"_qs));
    QCOMPARE(first.sucursal, std::optional(u"Centro"_qs));
    QCOMPARE(first.direccion, std::optional(u"Av. Juárez 1"_qs));

    const Registro& second = reply.records[1]; // in reply order
    QCOMPARE(second.fecha, std::optional(u"2024-03-07"_qs));
    QCOMPARE(second.nombre, std::nullopt);
    QCOMPARE(second.registro, std::nullopt); // missing counts as null
    QCOMPARE(second.colre, QString());
    QCOMPARE(second.coldif, u"abc"_qs);
}

void TestServiceReplies::profile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    const QString full =
        uR"({"imagen":"http://x/f.png","nombre":"Ana","idrelvana":"R-1","puesto":"Caja",)"
        R"("correo":"a@x.mx","telmovil":"","telfijo":"55","pais":"México","estado":"CDMX",)"
        R"("ciudad":"CDMX","direccion":"Av. 1"})"_qs;
    QTest::newRow("all eleven") << full << true;
    // full has only one "}", so the extra key is added at the end of the object.
    QTest::newRow("extra keys") << QString(full).replace(u"}"_qs, u",\"otro\":1}"_qs) << true;
    QTest::newRow("without telfijo")
        << QString(full).replace(u"\"telfijo\":\"55\","_qs, QString()) << false;
    // Only telfijo has the value "55", so only that field turns into a number.
    QTest::newRow("telfijo a number") << QString(full).replace(u"\"55\""_qs, u"55"_qs) << false;
    QTest::newRow("nombre null") << QString(full).replace(u"\"Ana\""_qs, u"null"_qs) << false;
    QTest::newRow("list") << "[" + full + "]" << false;
    QTest::newRow("not JSON") << "Error" << false;
}

void TestServiceReplies::profile()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto p = parseProfile(text);
    QCOMPARE(bool(p), valid);
    if (valid) {
        QCOMPARE(p->imagen, u"http://x/f.png"_qs);
        QCOMPARE(p->nombre, u"Ana"_qs);
        QCOMPARE(p->idrelvana, u"R-1"_qs);
        QCOMPARE(p->puesto, u"Caja"_qs);
        QCOMPARE(p->correo, u"a@x.mx"_qs);
        QCOMPARE(p->telmovil, QString());
        QCOMPARE(p->telfijo, u"55"_qs);
        QCOMPARE(p->pais, u"México"_qs);
        QCOMPARE(p->estado, u"CDMX"_qs);
        QCOMPARE(p->ciudad, u"CDMX"_qs);
        QCOMPARE(p->direccion, u"Av. 1"_qs);
    }
}

// Random texts built from the pieces the layouts are made of, plus arbitrary characters:
// every parser returns, and the login and worker check cases agree with the first field.
void TestServiceReplies::noParserCrashesOnAnyText()
{
    const QStringList pieces = {
        "##", "#", "1",    "0",         "---",           "**", "{",   "}", "[",  "]", "\"",
        ":",  ",", "null", "\"colre\"", "\"respuesta\"", "\\", "\\u", " ", "\n", "ñ", "😀",
        "-",  "e", "9"};
    QRandomGenerator random(7);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        // bounded(12) gives 0 to 11 pieces, so empty text is tested too.
        const int n = int(random.bounded(12));
        for (int k = 0; k < n; ++k) {
            // About one piece in five is a random UTF-16 unit from 1 to 0xFFFE. It may be a lone
            // surrogate, so the parsers also get text that is not valid UTF-16.
            if (random.bounded(5) == 0)
                text += QChar(char16_t(random.bounded(1, 0xFFFF)));
            else
                text += pieces[random.bounded(pieces.size())];
        }
        const QStringList fields = splitFields(text);
        QVERIFY(!fields.isEmpty());
        // Joining the fields with "##" must rebuild the text exactly, so splitting loses nothing.
        QCOMPARE(fields.join(u"##"_qs), text);

        const LoginReply login = parseLoginReply(text);
        QCOMPARE(login.kind == LoginKind::Refused, fields.first() != u"1"_qs);
        const WorkerCheckReply check = parseWorkerCheckReply(text);
        QCOMPARE(check.kind == CheckKind::Refused, fields.first() != u"1"_qs);
        parseNoticeReply(text);
        parseHistoryReply(text);
        parseProfile(text);
        // Every branch item, empty ones included, goes through parseBranchItem.
        for (const QString& item : splitBranchList(text))
            parseBranchItem(item);
    }
}

QTEST_GUILESS_MAIN(TestServiceReplies)
#include "tst_servicereplies.moc"
