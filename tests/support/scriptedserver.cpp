/*
 * Serves scripted HTTP/1.1 answers to tests over real TCP. Each accepted socket gets a Connection
 * that holds the bytes not yet parsed. readyRead appends to that buffer, and processBuffer parses
 * one request, records it, picks a reply from the script for its path and schedules it with a
 * single-shot timer. respond writes the reply and, unless the connection is closing, calls
 * processBuffer again, so pipelined requests are answered one at a time, in order. The answering
 * and closing flags gate processBuffer, so each connection has at most one pending reply and
 * nothing is parsed once a close has begun.
 */
#include "scriptedserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Requests larger than this are refused; nothing the kiosk sends comes near it.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
constexpr qsizetype MaxBodyBytes = 64 * 1024 * 1024;

// A status without a case gets the phrase "Status", so 418 is sent as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// HTTP header names are compared case-insensitively, so "content-length" matches "Content-Length".
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Per-connection state; a child of its socket, so it goes away with it.
struct ScriptedServer::Connection : QObject {
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    // Numbered from 1 in order of acceptance, and copied into each Request it carries.
    int number = 0;
    bool answering = false; // a reply is pending; later pipelined requests wait in `buffer`
    // Set once a close has been started; no later request on this socket is parsed.
    bool closing = false;
};

ScriptedServer::Reply ScriptedServer::Reply::text(const QByteArray& body, int status,
                                                  const QByteArray& contentType)
{
    Reply r;
    r.status = status;
    r.body = body;
    // An empty content type adds no Content-Type header at all.
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    return r;
}

ScriptedServer::Reply ScriptedServer::Reply::json(const QByteArray& body, int status)
{
    return text(body, status, "application/json");
}

ScriptedServer::Reply ScriptedServer::Reply::dropped(std::chrono::milliseconds delay)
{
    Reply r;
    r.drop = true;
    r.delay = delay;
    return r;
}

// Returns a null array when the header is missing, so comparing it with "close" is false.
QByteArray ScriptedServer::Request::header(const QByteArray& name) const
{
    for (const Header& h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return {};
}

bool ScriptedServer::Request::hasHeader(const QByteArray& name) const
{
    for (const Header& h : headers) {
        if (sameName(h.first, name))
            return true;
    }
    return false;
}

// Port 0 lets the system pick a free port; a failure to listen shows up only through isListening.
ScriptedServer::ScriptedServer(QObject* parent)
    : QObject(parent)
{
    m_fallback = Reply::text("no answer scripted for this path", 404, "text/plain");
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer()
{
    closeAllConnections();
}

bool ScriptedServer::isListening() const
{
    return m_server.isListening();
}

quint16 ScriptedServer::port() const
{
    return m_server.serverPort();
}

QUrl ScriptedServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// Replaces any list set earlier with answerInTurn for the same path.
void ScriptedServer::answer(const QString& path, const Reply& reply)
{
    m_script.insert(path, {reply});
}

void ScriptedServer::answerInTurn(const QString& path, const QList<Reply>& replies)
{
    // An empty list removes the script for the path, so the fallback answers it again.
    if (replies.isEmpty())
        m_script.remove(path);
    else
        m_script.insert(path, replies);
}

void ScriptedServer::setFallback(const Reply& reply)
{
    m_fallback = reply;
}

QList<ScriptedServer::Request> ScriptedServer::requestsTo(const QString& path) const
{
    QList<Request> out;
    for (const Request& r : m_requests) {
        // Paths are compared exactly, without the query, so "/a?x=1" counts as "/a".
        if (QString::fromUtf8(r.path) == path)
            out.append(r);
    }
    return out;
}

void ScriptedServer::closeAllConnections()
{
    // Iterates over a copy, because aborting can run the disconnected handler, which removes
    // entries from m_connections.
    const auto open = m_connections;
    for (Connection* c : open) {
        if (c->socket)
            c->socket->abort();
    }
}

void ScriptedServer::onNewConnection()
{
    // Takes every pending socket, since one signal can stand for several connections.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* connection = new Connection;
        // Making the socket the parent means the Connection is deleted along with it once
        // deleteLater runs.
        connection->setParent(socket);
        connection->socket = socket;
        connection->number = ++m_connectionCount;
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this,
                [this, connection] { onReadyRead(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
            m_connections.removeAll(connection);
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected are handled now.
        if (socket->bytesAvailable() > 0)
            onReadyRead(connection);
    }
}

void ScriptedServer::onReadyRead(Connection* connection)
{
    // Counted before parsing, so bytes of requests that are not yet complete are included.
    const QByteArray data = connection->socket->readAll();
    m_bytesReceived += data.size();
    connection->buffer.append(data);
    processBuffer(connection);
}

void ScriptedServer::processBuffer(Connection* connection)
{
    if (connection->answering || connection->closing)
        return;

    QByteArray& buffer = connection->buffer;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // With no blank line within 64 KiB, the server answers 431 and closes instead of waiting.
        if (buffer.size() > MaxHeaderBytes) {
            connection->closing = true;
            connection->socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
            connection->socket->disconnectFromHost();
        }
        return; // wait for the rest of the head
    }

    Request request;
    request.connection = connection->number;
    // The head is split on '\n', and a trailing '\r' is removed from each line, so bare-LF heads
    // are parsed too.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // The request line needs exactly three space-separated parts; "GET /a?b=1 HTTP/1.1" gives the
    // target "/a?b=1" and the path "/a".
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    bool malformed = requestLine.size() != 3;
    if (!malformed) {
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.version = requestLine[2];
        const qsizetype query = request.target.indexOf('?');
        request.path = query < 0 ? request.target : request.target.left(query);
    }
    for (qsizetype i = 1; i < lines.size() && !malformed; ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or with an empty name before it, makes the whole request
        // malformed.
        if (colon <= 0) {
            malformed = true;
            break;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    qint64 length = 0;
    if (!malformed && request.hasHeader("Content-Length")) {
        bool ok = false;
        length = request.header("Content-Length").toLongLong(&ok);
        // A length that is not a number, is negative, or is over 64 MiB is refused with a 400.
        malformed = !ok || length < 0 || length > MaxBodyBytes;
    }
    // The kiosk always sends a Content-Length; chunked uploads are not understood here.
    if (!malformed && request.hasHeader("Transfer-Encoding"))
        malformed = true;

    if (malformed) {
        connection->closing = true;
        connection->socket->write(
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        connection->socket->disconnectFromHost();
        return;
    }

    const qsizetype bodyStart = headerEnd + 4;
    // Nothing is removed until the whole body is here, so the head is parsed again on the next
    // read.
    if (buffer.size() - bodyStart < length)
        return; // the body is still on its way

    request.body = buffer.mid(bodyStart, length);
    // Removes exactly this request's bytes, so a pipelined request that follows now starts at the
    // front of the buffer.
    buffer.remove(0, bodyStart + length);

    m_requests.append(request);
    // Set before the delay, so requests that arrive meanwhile stay in the buffer.
    connection->answering = true;
    const Reply reply = nextReplyFor(request.path);
    const QString path = QString::fromUtf8(request.path);
    emit requestReceived(path);

    // The guard becomes null if the socket and its Connection are deleted during the delay;
    // replyDone is still emitted in that case.
    QPointer<Connection> guard(connection);
    QTimer::singleShot(reply.delay, this, [this, guard, request, reply, path] {
        if (guard && guard->socket->state() == QAbstractSocket::ConnectedState)
            respond(guard, request, reply);
        emit replyDone(path);
    });
}

void ScriptedServer::respond(Connection* connection, const Request& request, const Reply& reply)
{
    QTcpSocket* socket = connection->socket;
    // A dropped reply closes the connection without writing anything.
    if (reply.drop) {
        connection->closing = true;
        socket->disconnectFromHost();
        return;
    }
    // Raw bytes are sent instead of building a reply, and the connection is always closed
    // afterwards.
    if (!reply.raw.isEmpty()) {
        connection->closing = true;
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                     (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    for (const Header& h : reply.headers) {
        hasLength = hasLength || sameName(h.first, "Content-Length");
        out += h.first + ": " + h.second + "\r\n";
    }
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // The connection is closed only when the client asked with "Connection: close"; otherwise it
    // stays open for more requests.
    const bool closeAfter = sameName(request.header("Connection"), "close");
    if (closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += reply.body;
    socket->write(out);

    connection->answering = false;
    if (closeAfter) {
        connection->closing = true;
        socket->disconnectFromHost();
        return;
    }
    // A request that arrived while this reply was pending is parsed now.
    processBuffer(connection); // a pipelined request may already be waiting
}

ScriptedServer::Reply ScriptedServer::nextReplyFor(const QByteArray& path)
{
    auto it = m_script.find(QString::fromUtf8(path));
    if (it == m_script.end())
        return m_fallback;
    // The first reply is taken only while more than one is left, so for [A, B] the answers are A,
    // B, B, and so on.
    if (it->size() > 1)
        return it->takeFirst();
    return it->first();
}
