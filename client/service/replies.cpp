/*
 * Turns service reply text into typed results. Login and worker-check replies are "##"-separated
 * fields whose first field is "1" on success. Branch lists split on "---" and their items on "**".
 * The JSON replies go through parseJson, which accepts any top-level value. Each parser then
 * checks the shape and field types and reports a kind or an empty optional, not an exception, when
 * the text does not fit.
 */
#include "replies.h"

#include "decimaltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QVariant>

QStringList splitFields(const QString& text)
{
    // KeepEmptyParts keeps empty fields in place, and empty text still gives one empty field, so
    // first() has something to read.
    return text.split(QStringLiteral("##"), Qt::KeepEmptyParts);
}

LoginReply parseLoginReply(const QString& text)
{
    const QStringList fields = splitFields(text);
    LoginReply reply;
    reply.fieldCount = static_cast<int>(fields.size());
    // Any first field other than "1" is taken as the refusal message.
    if (fields.first() != QLatin1String("1")) {
        reply.kind = LoginReply::Kind::Refused;
        reply.message = fields.first();
        return reply;
    }
    // Ten fields are needed for indexes 0 to 9; more are ignored, and fieldCount keeps the real
    // count.
    if (fields.size() < 10) {
        reply.kind = LoginReply::Kind::Malformed;
        return reply;
    }
    reply.kind = LoginReply::Kind::Accepted;
    reply.usuario = fields[1];
    reply.cfondo = fields[2];
    reply.cboton = fields[3];
    reply.ctxtboton = fields[4];
    reply.ciconos = fields[5];
    reply.imglogin = fields[6];
    reply.imglogo = fields[7];
    reply.tipoChecador = fields[8];
    reply.sucursales = fields[9];
    return reply;
}

QStringList splitBranchList(const QString& sucursales)
{
    // A list ending in "---" gives an empty last piece, which the branch screen drops.
    return sucursales.split(QStringLiteral("---"), Qt::KeepEmptyParts);
}

std::optional<BranchItem> parseBranchItem(const QString& item)
{
    const QStringList pieces = item.split(QStringLiteral("**"), Qt::KeepEmptyParts);
    // Fewer than three pieces give no item, and pieces past the third are ignored; "A**1" gives
    // none.
    if (pieces.size() < 3)
        return std::nullopt;
    return BranchItem{pieces[0], pieces[1], pieces[2]};
}

WorkerCheckReply parseWorkerCheckReply(const QString& text)
{
    const QStringList fields = splitFields(text);
    WorkerCheckReply reply;
    if (fields.first() != QLatin1String("1")) {
        reply.kind = WorkerCheckReply::Kind::Refused;
        // Unlike the login reply, the whole text is kept as the refusal message.
        reply.message = text;
        return reply;
    }
    if (fields.size() < 2) {
        reply.kind = WorkerCheckReply::Kind::Malformed;
        return reply;
    }
    reply.kind = WorkerCheckReply::Kind::Found;
    reply.name = fields[1];
    return reply;
}

std::optional<QJsonValue> parseJson(const QString& text, QString* problem)
{
    // QJsonDocument holds only arrays and objects; wrapping the text in a one-element array
    // lets scalars through. The text is valid JSON exactly when the wrapped text is an array
    // of one element: anything that closed the array early leaves garbage after it.
    QJsonParseError error;
    // Example: "5" becomes "[5]" and passes; "1,2" gives two elements and fails the size check;
    // "1],[2" leaves text after the array and fails to parse.
    const QByteArray wrapped = '[' + text.toUtf8() + ']';
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        // problem may be null when the caller does not want the reason.
        if (problem) {
            *problem = error.error != QJsonParseError::NoError
                           ? QStringLiteral("Invalid JSON reply: %1").arg(error.errorString())
                           : QStringLiteral("Invalid JSON reply");
        }
        return std::nullopt;
    }
    return doc.array().first();
}

QString jsonTextForm(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const QVariant v = value.toVariant();
        // Numbers the parser holds as whole 64-bit values are written without a point; the rest go
        // through decimalText.
        if (v.typeId() == QMetaType::LongLong)
            return QString::number(v.toLongLong());
        return decimalText(value.toDouble());
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        // Arrays and objects are written back in compact JSON.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    // Undefined gives empty text.
    return QString();
}

std::optional<QString> jsonTextOf(const QString& jsonText, QString* problem)
{
    const auto value = parseJson(jsonText, problem);
    if (!value)
        return std::nullopt;
    if (value->type() == QJsonValue::Double) {
        // A number alone at the top: the text is its own token. Integers keep their digits;
        // anything written with a point or an exponent is a fraction, even when whole.
        static const QRegularExpression integer(QStringLiteral("^-?[0-9]+$"));
        // The token is trimmed because JSON allows whitespace around a value. Examples: "42" gives
        // "42", "42.0" gives "42.0", "1e2" gives "100.0".
        const QString token = jsonText.trimmed();
        bool fits = false;
        const qlonglong whole = token.toLongLong(&fits);
        // A run of digits too long for a 64-bit integer fails fits and goes through decimalText.
        if (integer.match(token).hasMatch() && fits)
            return QString::number(whole);
        return decimalText(value->toDouble());
    }
    return jsonTextForm(*value);
}

NoticeReply parseNoticeReply(const QString& text)
{
    NoticeReply reply;
    QString problem;
    const auto json = parseJson(text, &problem);
    if (!json) {
        reply.kind = NoticeReply::Kind::NotJson;
        reply.problem = problem;
        return reply;
    }
    if (!json->isObject()) {
        reply.kind = NoticeReply::Kind::NotObject;
        reply.problem = QStringLiteral("The notice reply is not a JSON object");
        return reply;
    }
    const QJsonObject object = json->toObject();
    const QJsonValue respuesta = object.value(QStringLiteral("respuesta"));
    // Only the string "1" counts; a missing key or the number 1 means no notice.
    if (!respuesta.isString() || respuesta.toString() != QLatin1String("1")) {
        reply.kind = NoticeReply::Kind::NoNotice;
        return reply;
    }
    const QJsonValue coltit = object.value(QStringLiteral("coltit"));
    const QJsonValue fondotit = object.value(QStringLiteral("fondotit"));
    const QJsonValue titulo = object.value(QStringLiteral("titulo"));
    const QJsonValue mensaje = object.value(QStringLiteral("mensaje"));
    // All four texts must be strings, or the notice is incomplete.
    if (!coltit.isString() || !fondotit.isString() || !titulo.isString() || !mensaje.isString()) {
        reply.kind = NoticeReply::Kind::Incomplete;
        reply.problem = QStringLiteral("The notice reply lacks one of its texts");
        return reply;
    }
    reply.kind = NoticeReply::Kind::Notice;
    reply.coltit = coltit.toString();
    reply.fondotit = fondotit.toString();
    reply.titulo = titulo.toString();
    reply.mensaje = mensaje.toString();
    return reply;
}

namespace {

// A text-or-null key: `ok` turns false for any other type. A missing key counts as null.
std::optional<QString> optionalText(const QJsonObject& object, const char* key, bool& ok)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    // ok is only ever cleared, never set back, so one bad key fails the whole record.
    if (!v.isNull() && !v.isUndefined())
        ok = false;
    return std::nullopt;
}

// A required colour text, every "#" removed.
QString colourText(const QJsonObject& object, const char* key, bool& ok)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isString()) {
        ok = false;
        return QString();
    }
    // Example: "#FF0000" becomes "FF0000".
    return v.toString().remove(QLatin1Char('#'));
}

} // namespace

std::optional<Registro> Registro::fromJson(const QJsonObject& object)
{
    bool ok = true;
    // The value is discarded, but an id of another type still fails the record.
    optionalText(object, "id", ok); // read for its type only
    Registro r;
    r.nombre = optionalText(object, "nombre", ok);
    r.fecha = optionalText(object, "fecha", ok);
    r.colre = colourText(object, "colre", ok);
    r.registro = optionalText(object, "registro", ok);
    r.hora = optionalText(object, "hora", ok);
    r.coldif = colourText(object, "coldif", ok);
    r.diferencia = optionalText(object, "diferencia", ok);
    r.sucursal = optionalText(object, "sucursal", ok);
    r.direccion = optionalText(object, "direccion", ok);
    if (!ok)
        return std::nullopt;
    return r;
}

HistoryReply parseHistoryReply(const QString& text)
{
    HistoryReply reply;
    // These exact texts are checked before JSON parsing; "null" would otherwise parse as a JSON
    // null and end up unreadable.
    if (text == QLatin1String("null")) {
        reply.kind = HistoryReply::Kind::NoRecords;
        return reply;
    }
    if (text == QLatin1String("El trabajador no existe")) {
        reply.kind = HistoryReply::Kind::UnknownWorker;
        return reply;
    }
    const auto json = parseJson(text);
    // Returning the default-constructed reply reports the text as unreadable; a single bad element
    // drops the whole list the same way.
    if (!json || !json->isArray())
        return reply; // Unreadable
    const QJsonArray array = json->toArray();
    QList<Registro> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return reply;
        auto registro = Registro::fromJson(element.toObject());
        if (!registro)
            return reply;
        records.append(std::move(*registro));
    }
    reply.kind = HistoryReply::Kind::Records;
    reply.records = std::move(records);
    return reply;
}

std::optional<Profile> parseProfile(const QString& text)
{
    const auto json = parseJson(text);
    if (!json || !json->isObject())
        return std::nullopt;
    const QJsonObject object = json->toObject();
    bool ok = true;
    // take still returns a string on failure, but once any key is not a string ok stays false; all
    // eleven keys must be strings for a profile.
    auto take = [&](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        ok = ok && v.isString();
        return v.toString();
    };
    Profile p;
    p.imagen = take("imagen");
    p.nombre = take("nombre");
    p.idrelvana = take("idrelvana");
    p.puesto = take("puesto");
    p.correo = take("correo");
    p.telmovil = take("telmovil");
    p.telfijo = take("telfijo");
    p.pais = take("pais");
    p.estado = take("estado");
    p.ciudad = take("ciudad");
    p.direccion = take("direccion");
    if (!ok)
        return std::nullopt;
    return p;
}
