/*
 * Builds request bodies and reads reply text for the service exchange. Form fields are converted
 * to UTF-8, encoded byte by byte and joined with "&". Multipart bodies are made of text parts and
 * one file part around a boundary; multipartBoundary draws boundaries until one appears in none of
 * the given contents. On the reply side, charsetOf takes the charset parameter from a
 * Content-Type, and decodeReplyText uses it to choose strict UTF-8, checked US-ASCII or one
 * character per byte.
 */
#include "encoding.h"

#include <QRandomGenerator>
#include <QStringDecoder>

QByteArray formUrlEncode(const QString& text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // The worst case is three output bytes per input byte.
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Working on unsigned bytes keeps the shift and mask right for bytes of 0x80 and up; "é"
        // (C3 A9 in UTF-8) becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 0x0F];
        }
    }
    return out;
}

QByteArray formUrlEncodeFields(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // The separator goes before every pair but the first, and an empty list gives an empty
        // body.
        if (!out.isEmpty())
            out += '&';
        out += formUrlEncode(name);
        out += '=';
        out += formUrlEncode(value);
    }
    return out;
}

namespace {

// Names inside a content-disposition header: quotes and line breaks are escaped the way
// browsers do, so a name can never end the header early.
QByteArray dispositionName(const QString& name)
{
    QByteArray out = name.toUtf8();
    out.replace("\"", "%22");
    out.replace("\r", "%0D");
    out.replace("\n", "%0A");
    return out;
}

} // namespace

QByteArray multipartBody(const QList<std::pair<QString, QString>>& fields,
                         const MultipartFile& file, const QByteArray& boundary)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // Each part is the delimiter line, its headers, a blank line, then the content followed by
        // CRLF.
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + dispositionName(name) + "\"\r\n";
        out += "\r\n";
        out += value.toUtf8();
        out += "\r\n";
    }
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + dispositionName(file.fieldName) +
           "\"; filename=\"" + dispositionName(file.fileName) + "\"\r\n";
    // The file part is always sent as application/octet-stream, whatever its name.
    out += "Content-Type: application/octet-stream\r\n";
    out += "\r\n";
    out += file.content;
    out += "\r\n";
    // The closing delimiter carries a trailing "--".
    out += "--" + boundary + "--\r\n";
    return out;
}

QByteArray multipartBoundary(const QList<QByteArray>& contents)
{
    for (;;) {
        // The boundary is the prefix plus four random 32-bit words, each padded to 8 hex digits,
        // so 32 hex digits in all.
        QByteArray boundary = "checador-";
        for (int i = 0; i < 4; ++i)
            boundary += QByteArray::number(QRandomGenerator::system()->generate(), 16)
                            .rightJustified(8, '0');
        bool clash = false;
        for (const QByteArray& content : contents)
            clash = clash || content.contains(boundary);
        if (!clash)
            return boundary;
    }
}

QString fileNameOfPath(const QString& path)
{
    // With no "/", lastIndexOf gives -1 and the whole path is returned; a trailing "/" gives empty
    // text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray charsetOf(const QByteArray& contentType)
{
    const QList<QByteArray> params = contentType.split(';');
    // Parameters are read from index 1 on, past the media type, and the first charset found wins.
    // Example: 'text/html; Charset="UTF-8"' gives "utf-8".
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

bool isJsonMediaType(const QByteArray& contentType)
{
    const QByteArray essence = contentType.split(';').value(0).trimmed().toLower();
    // Only the part before ";" counts, so "application/problem+json; charset=utf-8" is JSON.
    return essence == "application/json" || essence == "text/json" || essence.endsWith("+json");
}

DecodedText decodeUtf8(const QByteArray& body)
{
    // Keep a leading byte order mark: the reply is compared character for character.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return {std::nullopt, QStringLiteral("Reply is not valid UTF-8")};
    return {std::move(text), {}};
}

DecodedText decodeReplyText(const QByteArray& body, const QByteArray& contentType)
{
    static const QList<QByteArray> Utf8Names = {"utf-8", "utf8"};
    static const QList<QByteArray> AsciiNames = {
        "us-ascii",  "ascii",  "us",    "iso-ir-6", "ansi_x3.4-1968",  "ansi_x3.4-1986",
        "iso646-us", "ibm367", "cp367", "csascii",  "iso_646.irv:1991"};

    const QByteArray charset = charsetOf(contentType);
    // The charset comes back lower-cased, so the name lists are written in lower case.
    if (Utf8Names.contains(charset))
        return decodeUtf8(body);
    if (AsciiNames.contains(charset)) {
        // Any byte above 0x7F fails the whole reply; otherwise Latin-1 reading gives the same
        // characters as ASCII.
        for (const char c : body) {
            if (static_cast<unsigned char>(c) > 0x7F)
                return {std::nullopt, QStringLiteral("Reply is not valid US-ASCII")};
        }
        return {QString::fromLatin1(body), {}};
    }
    // ISO-8859-1, named or by default: every byte is a character.
    return {QString::fromLatin1(body), {}};
}
