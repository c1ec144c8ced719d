// The scripted loopback server that the wire tests rely on: it must read requests the way a
// real server does, whatever the TCP chunking, and answer exactly as scripted.

#include "scriptedserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace std::chrono_literals;
using Reply = ScriptedServer::Reply;

// Server and raw client sockets share one thread, so every wait below spins the event loop through
// QTRY_COMPARE, QSignalSpy::wait or qWaitFor; a blocking read would stall the server and the test
// would time out.
class TestScriptedServer : public QObject {
    Q_OBJECT

private slots:
    void requestInPieces_data();
    void requestInPieces();
    void pipelinedRequestsAnsweredInOrder();
    void repliesInTurnAndFallback();
    void droppedAndRawReplies();

private:
    // Opens a raw connection to the server; the caller writes bytes as it likes.
    static std::unique_ptr<QTcpSocket> connectTo(const ScriptedServer& server)
    {
        // The socket is created without a parent, so the returned unique_ptr alone owns it.
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        // Callers QVERIFY the result, so a server that does not accept within five seconds fails
        // the test instead of crashing it.
        if (!socket->waitForConnected(5000))
            return nullptr;
        return socket;
    }
    // Reads until the peer closes or `expected` bytes came, running the event loop so the
    // server (on this same thread) can work.
    static QByteArray readAnswer(QTcpSocket& socket, qsizetype expected)
    {
        // `expected` is only a stopping threshold: callers pass 1 << 20 to mean "read until the
        // server closes", or a small count when the connection stays open.
        QByteArray all;
        (void)QTest::qWaitFor(
            [&] {
                all += socket.readAll();
                return all.size() >= expected || socket.state() != QAbstractSocket::ConnectedState;
            },
            5000);
        // The last readAll picks up bytes that arrived after the final check inside qWaitFor, so
        // none are lost when the wait ends.
        return all + socket.readAll();
    }
};

void TestScriptedServer::requestInPieces_data()
{
    QTest::addColumn<QList<int>>("cuts"); // offsets where the request is split into writes
    // Each list has to ascend and stay below the request's length, because the test appends that
    // length as the last cut. An empty list therefore sends the whole request in one write.
    QTest::newRow("one write") << QList<int>{};
    QTest::newRow("inside the request line") << QList<int>{3};
    QTest::newRow("inside CR LF CR LF") << QList<int>{10, 95};
    QTest::newRow("byte by byte at the head's end") << QList<int>{93, 94, 95, 96, 97};
    QTest::newRow("inside the body") << QList<int>{100, 105};
}

void TestScriptedServer::requestInPieces()
{
    QFETCH(QList<int>, cuts);
    ScriptedServer server;
    QVERIFY(server.isListening());
    server.answer("/relvanateam/php/salir.php", Reply::text("1"));
    QSignalSpy received(&server, &ScriptedServer::requestReceived);

    const QByteArray body = "usuario=acme&pass=x%C3%B1+y";
    const QByteArray request = "POST /relvanateam/php/salir.php?q=1 HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\n"
                               "Content-Type:application/x-www-form-urlencoded\r\n"
                               "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    auto socket = connectTo(server);
    QVERIFY(socket);
    int from = 0;
    // Each pass writes the bytes between the previous cut and this one. For cuts {3} the writes
    // are bytes 0–2 and then 3 to the end.
    for (int cut : cuts + QList<int>{int(request.size())}) {
        socket->write(request.mid(from, cut - from));
        from = cut;
        // The server has read this piece before the next one is sent.
        QTRY_COMPARE(server.bytesReceived(), qint64(from));
        // Before the last piece the request is incomplete, so requestReceived must not have fired
        // yet.
        if (from < request.size())
            QCOMPARE(received.size(), 0);
    }
    QCOMPARE(received.size(), 1);
    // The signal carries the path without the query, while lastRequest keeps the full target as
    // well.
    QCOMPARE(received.first().first().toString(), u"/relvanateam/php/salir.php"_qs);

    const ScriptedServer::Request r = server.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/relvanateam/php/salir.php?q=1"));
    QCOMPARE(r.path, QByteArray("/relvanateam/php/salir.php"));
    // The name is looked up in lower case although the request spelled it "Content-Type" with no
    // space after the colon. The lookup must ignore case and yield the bare value.
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(r.body, body);

    // 40 bytes is reached once the status line and headers are in; the connection stays open
    // because the request did not ask to close it.
    const QByteArray answer = readAnswer(*socket, 40);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    QVERIFY(answer.contains("Content-Length: 1\r\n"));
    QVERIFY(answer.endsWith("\r\n\r\n1"));
}

void TestScriptedServer::pipelinedRequestsAnsweredInOrder()
{
    ScriptedServer server;
    // /a answers 50 ms late while /b is ready at once, yet "first" must precede "second": replies
    // on one connection go out in request order.
    server.answer("/a", Reply::text("first").withDelay(50ms));
    server.answer("/b", Reply::text("second"));
    auto socket = connectTo(server);
    QVERIFY(socket);
    // Content-Length 3 bounds the first body at "abc", so the second request line is not swallowed
    // into it. "Connection: close" makes the server close after the second answer, which ends
    // readAnswer.
    socket->write("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                  "GET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
    const QByteArray answer = readAnswer(*socket, 1 << 20);
    const qsizetype first = answer.indexOf("first");
    const qsizetype second = answer.indexOf("second");
    QVERIFY2(first > 0 && second > first, answer.constData());
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().at(0).body, QByteArray("abc"));
    QCOMPARE(server.requests().at(1).method, QByteArray("GET"));
    QCOMPARE(server.requests().at(1).body, QByteArray());
    // Both pipelined requests arrived over the single connection opened above.
    QCOMPARE(server.connectionCount(), 1);
}

void TestScriptedServer::repliesInTurnAndFallback()
{
    ScriptedServer server;
    // Replies are used in turn; once the list runs out, its last entry is repeated for every later
    // request.
    server.answerInTurn("/x", {Reply::text("uno"), Reply::text("dos", 500)});
    auto ask = [&](const char* path) {
        auto socket = connectTo(server);
        if (!socket)
            return QByteArray();
        // With no Content-Length the request has an empty body.
        socket->write(QByteArray("POST ") + path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        return readAnswer(*socket, 1 << 20);
    };
    QVERIFY(ask("/x").endsWith("uno"));
    QVERIFY(ask("/x").startsWith("HTTP/1.1 500 "));
    QVERIFY(ask("/x").endsWith("dos")); // the last one keeps answering
    // A path with no scripted reply gets a 404.
    QVERIFY(ask("/nowhere").startsWith("HTTP/1.1 404 "));
    // requestsTo counts only requests to /x, so the /nowhere request is excluded.
    QCOMPARE(server.requestsTo("/x").size(), 3);
}

void TestScriptedServer::droppedAndRawReplies()
{
    ScriptedServer server;
    // The server closes without writing anything, so the answer is empty and the socket ends up
    // unconnected.
    server.answer("/drop", Reply::dropped());
    Reply raw;
    // The raw reply is written byte for byte; without a Content-Length the body ends only when the
    // server closes.
    raw.raw = "HTTP/1.1 200 OK\r\n\r\nuntil close";
    server.answer("/raw", raw);

    auto socket = connectTo(server);
    QVERIFY(socket);
    socket->write("POST /drop HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    QCOMPARE(readAnswer(*socket, 1 << 20), QByteArray());
    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);

    // Reassigning the unique_ptr destroys the previous, already closed socket.
    socket = connectTo(server);
    QVERIFY(socket);
    socket->write("POST /raw HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    QCOMPARE(readAnswer(*socket, 1 << 20), QByteArray("HTTP/1.1 200 OK\r\n\r\nuntil close"));
}

QTEST_GUILESS_MAIN(TestScriptedServer)
#include "tst_scriptedserver.moc"
