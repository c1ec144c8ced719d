#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The layouts of the service's replies as small values. Every parser accepts any text and
// never throws: what does not fit the layout comes back as a distinct case.

// Cut at every "##" from the left; empty pieces count, a text without "##" is one field.
QStringList splitFields(const QString& text);

// ---- login (ingresar.php) ----

struct LoginReply {
    enum class Kind {
        Accepted,  // field 1 is "1" and all ten fields are there
        Refused,   // field 1 is something else: `message` is to be shown
        Malformed, // field 1 is "1" but fewer than ten fields came
    };
    Kind kind = Kind::Refused;
    QString message; // field 1 when refused
    // Fields 2 to 10 when accepted.
    QString usuario;
    QString cfondo;
    QString cboton;
    QString ctxtboton;
    QString ciconos;
    QString imglogin;
    QString imglogo;
    QString tipoChecador; // mode of a company without branch list
    QString sucursales;   // branch list, empty when the company has none
    int fieldCount = 0;

    bool hasBranchList() const { return !sucursales.isEmpty(); }
};
LoginReply parseLoginReply(const QString& text);

// The branch list cut at every "---", in order. The list ends with "---", so its last piece
// is normally empty; it is kept here and left to the branch screen.
QStringList splitBranchList(const QString& sucursales);

struct BranchItem {
    QString name;
    QString mode; // "1" to "4" normally; not checked here
    QString id;
};
// "name**mode**id[**...]"; no value for an item of fewer than three pieces.
std::optional<BranchItem> parseBranchItem(const QString& item);

// ---- worker check (confirmar_trabajador.php) ----

struct WorkerCheckReply {
    enum class Kind {
        Found,     // field 1 is "1": `name` is field 2
        Refused,   // anything else: `message` is the whole reply, unsplit
        Malformed, // "1" with no field 2: the request counts as a connection failure
    };
    Kind kind = Kind::Refused;
    QString name;
    QString message;
};
WorkerCheckReply parseWorkerCheckReply(const QString& text);

// ---- JSON helpers ----

// Any JSON text, scalars at the top level included. No value and a description when the
// text is not JSON.
std::optional<QJsonValue> parseJson(const QString& text, QString* problem = nullptr);
// The text form of a decoded value: a string as itself, a number in its shortest form ("1",
// "2.5"), true/false/null as words, an array or object encoded again as compact JSON.
QString jsonTextForm(const QJsonValue& value);
// The text form of the value of a JSON text. Unlike the decoded value alone it tells a whole
// number written as a fraction ("1.0") from an integer ("1"). No value when it is not JSON.
std::optional<QString> jsonTextOf(const QString& jsonText, QString* problem = nullptr);

// ---- notice (avisero.php) ----

struct NoticeReply {
    enum class Kind {
        NoNotice,   // "respuesta" is not the text "1" (a number 1 included)
        Notice,     // "respuesta" is "1" and the four texts are there
        Incomplete, // "respuesta" is "1" but one of the four is missing or not a text
        NotObject,  // JSON, but not an object: `problem` describes it
        NotJson,    // not JSON text at all
    };
    Kind kind = Kind::NotJson;
    QString coltit;
    QString fondotit;
    QString titulo;
    QString mensaje;
    QString problem;
};
NoticeReply parseNoticeReply(const QString& text);

// ---- history (registros.php) ----

// One record of a worker's day. `colre` and `coldif` are colours with every "#" removed; the
// other texts may be absent (JSON null or a missing key).
struct Registro {
    std::optional<QString> nombre;
    std::optional<QString> fecha;
    QString colre;
    std::optional<QString> registro;
    std::optional<QString> hora;
    QString coldif;
    std::optional<QString> diferencia;
    std::optional<QString> sucursal;
    std::optional<QString> direccion;

    // No value when a key holds a value of the wrong type, or `colre`/`coldif` is not a text.
    static std::optional<Registro> fromJson(const QJsonObject& object);

    friend bool operator==(const Registro&, const Registro&) = default;
};

struct HistoryReply {
    enum class Kind {
        NoRecords,     // exactly "null": no record that day
        UnknownWorker, // exactly "El trabajador no existe"
        Records,       // a JSON list of records (possibly empty)
        Unreadable,    // anything else
    };
    Kind kind = Kind::Unreadable;
    QList<Registro> records;
};
HistoryReply parseHistoryReply(const QString& text);

// ---- profile (datos_perfil.php) ----

struct Profile {
    QString imagen;
    QString nombre;
    QString idrelvana;
    QString puesto;
    QString correo;
    QString telmovil;
    QString telfijo;
    QString pais;
    QString estado;
    QString ciudad;
    QString direccion;
};
// No value unless the text is a JSON object whose eleven keys all hold texts.
std::optional<Profile> parseProfile(const QString& text);
