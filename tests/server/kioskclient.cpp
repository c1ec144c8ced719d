/*
 * A blocking HTTP client for tests, built on cpp-httplib. Each call makes a new plain-HTTP client
 * for the base URL's host and port, with a 10-second connect limit and 60-second read and write
 * limits. It sends one request and turns the result into an HttpReply. form and multipart go under
 * /relvanateam/php/, while post and get take the full path.
 */
#include "kioskclient.h"

#include <httplib.h>

namespace {
HttpReply toReply(const httplib::Result& result)
{
    HttpReply reply;
    // A null result, such as a failed connection, leaves status 0 and empty fields.
    if (!result)
        return reply;
    reply.status = result->status;
    reply.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
    reply.body = QByteArray(result->body.data(), qsizetype(result->body.size()));
    return reply;
}

std::unique_ptr<httplib::Client> clientFor(const QUrl& base)
{
    // Only host and port are used; any path in the base URL is ignored.
    auto client = std::make_unique<httplib::Client>(base.host().toStdString(), base.port());
    client->set_connection_timeout(10, 0);
    client->set_read_timeout(60, 0);
    client->set_write_timeout(60, 0);
    return client;
}

std::string endpointPath(const QString& endpoint)
{
    return "/relvanateam/php/" + endpoint.toStdString();
}
} // namespace

// Form-encodes each pair: UTF-8, percent-encoding with spaces kept, then spaces turned into '+'.
// For example, name "a b" with value "ñ" gives "a+b=%C3%B1"; a literal '+' becomes %2B.
QByteArray KioskClient::formBody(const FormFields& fields)
{
    QByteArrayList pairs;
    for (const auto& [name, value] : fields) {
        auto encode = [](const QString& text) {
            return text.toUtf8().toPercentEncoding(" ").replace(' ', '+');
        };
        pairs << encode(name) + '=' + encode(value);
    }
    return pairs.join('&');
}

HttpReply KioskClient::form(const QString& endpoint, const FormFields& fields) const
{
    const QByteArray body = formBody(fields);
    return toReply(clientFor(m_base)->Post(endpointPath(endpoint), body.constData(),
                                           size_t(body.size()),
                                           "application/x-www-form-urlencoded; charset=utf-8"));
}

HttpReply KioskClient::multipart(const QString& endpoint, const FormFields& fields,
                                 const QByteArray& file, const QString& fileName) const
{
    httplib::MultipartFormDataItems items;
    // Plain fields go as parts with no file name or content type. The file is always the last
    // part, under the name "file".
    for (const auto& [name, value] : fields)
        items.push_back({name.toStdString(), value.toStdString(), std::string(), std::string()});
    items.push_back(
        {"file", file.toStdString(), fileName.toStdString(), "application/octet-stream"});
    return toReply(clientFor(m_base)->Post(endpointPath(endpoint), items));
}

HttpReply KioskClient::post(const QString& path, const QByteArray& body,
                            const QByteArray& contentType) const
{
    return toReply(clientFor(m_base)->Post(path.toStdString(), body.constData(),
                                           size_t(body.size()), contentType.toStdString()));
}

HttpReply KioskClient::get(const QString& path) const
{
    return toReply(clientFor(m_base)->Get(path.toStdString()));
}
