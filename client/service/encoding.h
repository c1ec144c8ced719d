#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Wire encodings of the service exchange: request bodies and reply text. Pure functions.

// One form field as the kiosk sends it; no value means the request cannot be sent.
struct FormField {
    QString name;
    std::optional<QString> value;
};

// application/x-www-form-urlencoded over UTF-8, as browsers serialise forms: alphanumerics and
// "*-._" stay, a space becomes "+", every other byte is %XX with upper-case hex.
QByteArray formUrlEncode(const QString& text);
// "name=value&name=value" in the given order. Fields without a value are written as empty;
// callers refuse to send such a request before they get here.
QByteArray formUrlEncodeFields(const QList<std::pair<QString, QString>>& fields);

// A multipart/form-data body: the text fields in order, then one file part.
struct MultipartFile {
    QString fieldName = QStringLiteral("file");
    QString fileName;
    QByteArray content;
};
QByteArray multipartBody(const QList<std::pair<QString, QString>>& fields,
                         const MultipartFile& file, const QByteArray& boundary);
// A fresh random boundary that occurs nowhere in the given content.
QByteArray multipartBoundary(const QList<QByteArray>& contents);
// The last segment of a path, after its last "/".
QString fileNameOfPath(const QString& path);

// Reply text, decoded by the charset that the Content-Type header names: UTF-8, ISO-8859-1 or
// US-ASCII (and their usual aliases); no charset or any other charset reads as ISO-8859-1.
// Bytes that are not valid in that charset give no text.
struct DecodedText {
    std::optional<QString> text;
    QString problem; // why there is no text
};
DecodedText decodeReplyText(const QByteArray& body, const QByteArray& contentType);
// Strict UTF-8, keeping a leading byte order mark as a character.
DecodedText decodeUtf8(const QByteArray& body);
// Whether a Content-Type names a JSON media type (application/json, text/json, "+json").
bool isJsonMediaType(const QByteArray& contentType);
// The charset parameter of a Content-Type, lower-cased; empty when there is none.
QByteArray charsetOf(const QByteArray& contentType);
