#pragma once

#include "encoding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One request to the service, built and ready to send: address, content type and body bytes.
// Building is kept apart from sending so the bytes on the wire can be checked as they are.
struct ServiceRequest {
    enum class Encoding { Form, Multipart };

    QString endpoint; // file name under /relvanateam/php/, e.g. "ingresar.php"
    QUrl url;
    Encoding encoding = Encoding::Form;
    QByteArray contentType;
    QByteArray body;
    bool hasTimeLimit = true;
    // Set when the request must not be sent (a field without a value); the description of the
    // connection failure it ends in.
    QString problem;

    bool canBeSent() const { return problem.isEmpty(); }
};

// The fields of an attendance record, in the kiosk's words. The wire names are value1..value8;
// value5 is always empty.
struct SubmissionFields {
    std::optional<QString> empresa;       // value1, the setting "usuario"
    std::optional<QString> latitud;       // value2, decimalText() of the latitude, or empty
    std::optional<QString> longitud;      // value3, likewise
    std::optional<QString> tipo;          // value4, "1" Entrada, "2" Salida
    std::optional<QString> trabajador;    // value6, the worker password as typed
    std::optional<QString> sucursal;      // value7, the setting "sucursal"
    std::optional<QString> configuracion; // value8, the setting "tipo_checador"
};

namespace ServiceRequests {

inline const QByteArray FormContentType = "application/x-www-form-urlencoded; charset=utf-8";

// base + "/relvanateam/php/" + endpoint. A base with a path keeps it as a prefix.
QUrl endpointUrl(const QUrl& base, const QString& endpoint);

// Generic builders.
ServiceRequest form(const QUrl& base, const QString& endpoint, const QList<FormField>& fields,
                    bool hasTimeLimit);
ServiceRequest multipart(const QUrl& base, const QString& endpoint, const QList<FormField>& fields,
                         const MultipartFile& file, const QByteArray& boundary);

// One builder per request the kiosk makes.
ServiceRequest login(const QUrl& base, const std::optional<QString>& pass,
                     const std::optional<QString>& idemp);
ServiceRequest logout(const QUrl& base, const std::optional<QString>& usuario,
                      const std::optional<QString>& pass);
ServiceRequest checkWorker(const QUrl& base, const std::optional<QString>& trabajador,
                           const std::optional<QString>& empresa,
                           const std::optional<QString>& sucursal,
                           const std::optional<QString>& configuracion);
QList<FormField> submissionFields(const SubmissionFields& fields);
ServiceRequest submit(const QUrl& base, const SubmissionFields& fields);
// The photo's bytes are read by the caller; `fileName` is the last segment of its path.
ServiceRequest submitWithPhoto(const QUrl& base, const SubmissionFields& fields,
                               const QString& fileName, const QByteArray& photo,
                               const QByteArray& boundary);
ServiceRequest notice(const QUrl& base, const std::optional<QString>& usuario,
                      const std::optional<QString>& passtra, const std::optional<QString>& es);
ServiceRequest history(const QUrl& base, const std::optional<QString>& usuario,
                       const std::optional<QString>& fecha,
                       const std::optional<QString>& passtrabus);
ServiceRequest profile(const QUrl& base, const std::optional<QString>& usuario);

} // namespace ServiceRequests
