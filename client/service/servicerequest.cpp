/*
 * Builds the ServiceRequest for each service endpoint: its URL, its encoding, its content type,
 * whether the client's time limit applies, and its body. Every operation passes its named fields
 * to form(), or to multipart() for the photo upload. A field with no value leaves the body empty
 * and sets `problem` to name that field. Both submit variants share submissionFields, so the form
 * and the multipart upload send the same eight fields in the same order.
 */
#include "servicerequest.h"

namespace ServiceRequests {

namespace {

// The values of the fields, or the name of the first one that has none.
std::optional<QString> missingField(const QList<FormField>& fields,
                                    QList<std::pair<QString, QString>>& values)
{
    // The scan stops at the first field with no value. The values collected before it are then
    // left unused by the callers.
    for (const FormField& f : fields) {
        if (!f.value)
            return f.name;
        values.append({f.name, *f.value});
    }
    return std::nullopt;
}

QString missingProblem(const QString& name)
{
    return QStringLiteral("No value for the field \"%1\"; the request was not sent").arg(name);
}

} // namespace

QUrl endpointUrl(const QUrl& base, const QString& endpoint)
{
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + QStringLiteral("/relvanateam/php/") + endpoint);
    // A query or fragment in the base address never reaches the endpoint URL.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

ServiceRequest form(const QUrl& base, const QString& endpoint, const QList<FormField>& fields,
                    bool hasTimeLimit)
{
    ServiceRequest r;
    r.endpoint = endpoint;
    r.url = endpointUrl(base, endpoint);
    r.encoding = ServiceRequest::Encoding::Form;
    r.contentType = FormContentType;
    r.hasTimeLimit = hasTimeLimit;
    QList<std::pair<QString, QString>> values;
    // On a missing field the URL and encoding are still filled in, but the body stays empty.
    if (const auto missing = missingField(fields, values)) {
        r.problem = missingProblem(*missing);
        return r;
    }
    r.body = formUrlEncodeFields(values);
    return r;
}

ServiceRequest multipart(const QUrl& base, const QString& endpoint, const QList<FormField>& fields,
                         const MultipartFile& file, const QByteArray& boundary)
{
    ServiceRequest r;
    r.endpoint = endpoint;
    r.url = endpointUrl(base, endpoint);
    r.encoding = ServiceRequest::Encoding::Multipart;
    // The boundary in the header must be the one used in multipartBody below, so both are taken
    // from the same argument.
    r.contentType = "multipart/form-data; boundary=" + boundary;
    // A multipart request is never given the client's time limit.
    r.hasTimeLimit = false;
    QList<std::pair<QString, QString>> values;
    if (const auto missing = missingField(fields, values)) {
        r.problem = missingProblem(*missing);
        return r;
    }
    r.body = multipartBody(values, file, boundary);
    return r;
}

ServiceRequest login(const QUrl& base, const std::optional<QString>& pass,
                     const std::optional<QString>& idemp)
{
    return form(base, QStringLiteral("ingresar.php"), {{"pass", pass}, {"idemp", idemp}}, true);
}

ServiceRequest logout(const QUrl& base, const std::optional<QString>& usuario,
                      const std::optional<QString>& pass)
{
    return form(base, QStringLiteral("salir.php"), {{"usuario", usuario}, {"pass", pass}}, true);
}

ServiceRequest checkWorker(const QUrl& base, const std::optional<QString>& trabajador,
                           const std::optional<QString>& empresa,
                           const std::optional<QString>& sucursal,
                           const std::optional<QString>& configuracion)
{
    return form(base, QStringLiteral("confirmar_trabajador.php"),
                {{"trabajador", trabajador},
                 {"empresa", empresa},
                 {"sucursal", sucursal},
                 {"configuracion", configuracion}},
                true);
}

QList<FormField> submissionFields(const SubmissionFields& f)
{
    // value5 is always an empty text, so it is never the missing field. The order value1 to value8
    // sets the order of the parts in the body.
    return {{"value1", f.empresa},  {"value2", f.latitud},      {"value3", f.longitud},
            {"value4", f.tipo},     {"value5", QString()},      {"value6", f.trabajador},
            {"value7", f.sucursal}, {"value8", f.configuracion}};
}

ServiceRequest submit(const QUrl& base, const SubmissionFields& fields)
{
    return form(base, QStringLiteral("subir_media.php"), submissionFields(fields), true);
}

ServiceRequest submitWithPhoto(const QUrl& base, const SubmissionFields& fields,
                               const QString& fileName, const QByteArray& photo,
                               const QByteArray& boundary)
{
    return multipart(base, QStringLiteral("subir_media.php"), submissionFields(fields),
                     MultipartFile{QStringLiteral("file"), fileName, photo}, boundary);
}

ServiceRequest notice(const QUrl& base, const std::optional<QString>& usuario,
                      const std::optional<QString>& passtra, const std::optional<QString>& es)
{
    return form(base, QStringLiteral("avisero.php"),
                {{"usuario", usuario}, {"passtra", passtra}, {"es", es}}, true);
}

ServiceRequest history(const QUrl& base, const std::optional<QString>& usuario,
                       const std::optional<QString>& fecha,
                       const std::optional<QString>& passtrabus)
{
    // History and profile are built without the time limit, matching the client's comments on
    // these operations.
    return form(base, QStringLiteral("registros.php"),
                {{"usuario", usuario}, {"fecha", fecha}, {"passtrabus", passtrabus}}, false);
}

ServiceRequest profile(const QUrl& base, const std::optional<QString>& usuario)
{
    return form(base, QStringLiteral("datos_perfil.php"), {{"usuario", usuario}}, false);
}

} // namespace ServiceRequests
