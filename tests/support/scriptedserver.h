#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <utility>

class QTcpSocket;

// A real HTTP/1.1 server on 127.0.0.1 and a free port, driven by the test's own event loop.
// Each path gets a scripted answer; every request that arrives is recorded byte for byte so a
// test can check exactly what the kiosk put on the wire.
//
//   ScriptedServer server;
//   server.answer("/relvanateam/php/ingresar.php", ScriptedServer::Reply::text("1##acme##..."));
//   ... start the request against server.baseUrl() ...
//   QTRY_COMPARE(server.requests().size(), 1);
//   QCOMPARE(server.requests().first().body, QByteArray("pass=x&idemp=y"));
class ScriptedServer : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Reply {
        int status = 200;
        QByteArray reason;                  // empty: a standard phrase for the status
        QList<Header> headers;              // sent as given; Content-Length is added unless present
        QByteArray body;                    // sent as is
        std::chrono::milliseconds delay{0}; // wait this long after the request before answering
        bool drop = false; // close the connection without answering (after the delay)
        QByteArray raw;    // when set: these bytes are the whole answer, then close

        // A PHP-like text answer, "text/html; charset=UTF-8" unless another content type is given.
        static Reply text(const QByteArray& body, int status = 200,
                          const QByteArray& contentType = "text/html; charset=UTF-8");
        static Reply json(const QByteArray& body, int status = 200);
        static Reply dropped(std::chrono::milliseconds delay = std::chrono::milliseconds{0});

        Reply& withDelay(std::chrono::milliseconds d)
        {
            delay = d;
            return *this;
        }
        Reply& withHeader(const QByteArray& name, const QByteArray& value)
        {
            headers.append({name, value});
            return *this;
        }
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // as on the request line, query included
        QByteArray path;    // the target without its query
        QByteArray version; // "HTTP/1.1"
        QList<Header> headers;
        QByteArray body;
        int connection = 0; // number of the connection it came on, from 1

        // First header with this name (case-insensitive), or a null QByteArray.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    explicit ScriptedServer(QObject* parent = nullptr);
    ~ScriptedServer() override;

    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>", no trailing slash

    // Every request to `path` (query ignored) gets `reply` from now on.
    void answer(const QString& path, const Reply& reply);
    // Requests to `path` get these replies in turn; the last one keeps answering.
    void answerInTurn(const QString& path, const QList<Reply>& replies);
    // Answer for paths with no script; by default a 404 with a short body.
    void setFallback(const Reply& reply);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QString& path) const;
    Request lastRequest() const { return m_requests.isEmpty() ? Request{} : m_requests.last(); }
    int connectionCount() const { return m_connectionCount; }
    // Bytes read from all connections so far, requests not yet complete included.
    qint64 bytesReceived() const { return m_bytesReceived; }
    void clearRequests() { m_requests.clear(); }

    // Closes every open connection at once, as a server that goes away would.
    void closeAllConnections();

signals:
    // A complete request has been read and recorded (requests().last() is it).
    void requestReceived(const QString& path);
    // The scripted reply of a request has been written (or the connection dropped, or found
    // already closed by the peer).
    void replyDone(const QString& path);

private:
    struct Connection;

    void onNewConnection();
    void onReadyRead(Connection* connection);
    void processBuffer(Connection* connection);
    void respond(Connection* connection, const Request& request, const Reply& reply);
    Reply nextReplyFor(const QByteArray& path);

    QTcpServer m_server;
    QHash<QString, QList<Reply>> m_script;
    Reply m_fallback;
    QList<Request> m_requests;
    QList<Connection*> m_connections;
    int m_connectionCount = 0;
    qint64 m_bytesReceived = 0;
};
