/*
 * Serves the kiosk API over httplib, as plain HTTP or as HTTPS when both TLS files are given. Each
 * POST route decodes a form-encoded or multipart body into Fields, plus an optional Upload, then
 * calls a Service method and writes its Reply back. GET routes serve the privacy page and PNG
 * images. runHttpServer binds the port, then runs a signal thread that stops the server on SIGINT
 * or SIGTERM and an hourly housekeeping thread. It blocks in listen_after_bind until the server
 * stops. Malformed escapes, invalid UTF-8 and repeated field names reject the whole request.
 */
#include "httpserver.h"

#include "log.h"
#include "png.h"
#include "validation.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace server {

namespace {

// Gives the value 0–15 of one hex digit in either case, or -1 for any other character so the
// caller can reject the escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one form-urlencoded name or value. '+' becomes a space and "%XY" becomes byte 0xXY, then
// the bytes must form valid UTF-8. Example: "caf%C3%A9+1" gives bytes 63 61 66 C3 A9 20 31, which
// decode to "café 1". A cut-off escape, a non-hex digit or bytes that are not UTF-8 give nullopt.
std::optional<QString> decodeComponent(std::string_view text)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // Two characters must follow '%'. For "a%4" at i=1, i+2 is 3, which equals the size,
            // so it fails instead of reading past the end.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(char(high * 16 + low));
            // Skips the two hex digits; the loop's ++i then moves past the escape.
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // Stateless, so nothing is held over between calls and hasError reflects this whole buffer
    // alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

// Same UTF-8 check as decodeComponent, for multipart names, file names and values, which carry no
// percent-escapes.
std::optional<QString> utf8Text(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

void send(httplib::Response& response, const Reply& reply)
{
    response.status = reply.status;
    response.set_content(reply.body.constData(), size_t(reply.body.size()),
                         reply.contentType.constData());
}

void sendText(httplib::Response& response, const QString& text, int status)
{
    send(response, Reply::text(text, status));
}

// The address the kiosk used to reach us, from the Host header when it looks like one.
QString baseUrlFor(const httplib::Request& request, const HttpOptions& options, bool tls, int port)
{
    // A configured public URL wins over whatever the request claims.
    if (!options.publicUrl.isEmpty())
        return options.publicUrl;
    // Accepts a hostname or a bracketed IPv6 literal, each with an optional port. Anything else,
    // or anything over 255 characters, is replaced by the configured host and the bound port, so a
    // header like "a b" never reaches generated links.
    static const QRegularExpression hostPattern(
        QStringLiteral("^[A-Za-z0-9.-]+(:[0-9]{1,5})?$|^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$"));
    QString host = QString::fromStdString(request.get_header_value("Host"));
    if (host.size() > 255 || !hostPattern.match(host).hasMatch())
        host = options.host + QLatin1Char(':') + QString::number(port);
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

QString peerOf(const httplib::Request& request, const HttpOptions& options)
{
    const QString direct = QString::fromStdString(request.remote_addr);
    // The socket address is the peer unless it belongs to a configured trusted proxy.
    if (!options.trustedProxies.contains(direct))
        return direct;
    // The last address the proxy appended is the one it saw.
    const QString forwarded = QString::fromStdString(request.get_header_value("X-Forwarded-For"));
    // split always returns at least one element, so a missing header yields an empty last part and
    // falls back to the direct address.
    const QString last = forwarded.split(QLatin1Char(',')).last().trimmed();
    return last.isEmpty() || last.size() > 64 ? direct : last;
}

} // namespace

// Splits on '&' and skips empty pairs, as in "a=1&&b=2". A pair without '=' gets an empty value.
// One undecodable component or one repeated name rejects the whole form, so "a=1&a=2" yields
// nullopt.
std::optional<Fields> parseForm(const std::string& body)
{
    Fields fields;
    std::string_view rest(body);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // With no '&' left, rest becomes empty and the loop ends after this pair.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty())
            continue;
        const size_t eq = pair.find('=');
        const auto name = decodeComponent(pair.substr(0, eq));
        const auto value = decodeComponent(eq == std::string_view::npos ? std::string_view()
                                                                        : pair.substr(eq + 1));
        if (!name || !value || fields.contains(*name))
            return std::nullopt;
        fields.insert(*name, *value);
    }
    return fields;
}

// Blocks SIGINT and SIGTERM on the calling thread; threads created afterwards inherit this mask.
void blockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

bool runHttpServer(Service& service, const HttpOptions& options, QString* error)
{
    // Either TLS option turns on HTTPS, and then both must be present.
    const bool tls = !options.tlsCertificate.isEmpty() || !options.tlsKey.isEmpty();
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        if (options.tlsCertificate.isEmpty() || options.tlsKey.isEmpty()) {
            *error = QStringLiteral("HTTPS needs both --tls-cert and --tls-key");
            return false;
        }
        auto secure =
            std::make_unique<httplib::SSLServer>(options.tlsCertificate.toLocal8Bit().constData(),
                                                 options.tlsKey.toLocal8Bit().constData());
        if (!secure->is_valid()) {
            *error = QStringLiteral("cannot load the TLS certificate or key");
            return false;
        }
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }

    // Uses at least two pool threads, even if options.threads is zero or negative.
    const int threads = std::max(2, options.threads);
    server->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(1000);
    server->set_keep_alive_timeout(5);
    server->set_read_timeout(30, 0);
    server->set_write_timeout(30, 0);
    // httplib refuses bodies beyond this limit itself; those requests reach the error handler
    // below as 413.
    server->set_payload_max_length(size_t(options.maxRequestBytes));
    server->set_default_headers(
        {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});

    // Starts as the configured port and is overwritten once binding is done, so with port 0 the
    // handlers build URLs with the real port.
    std::atomic<int> boundPort{options.port};

    // Turns a POST into fields (and the photo, for the upload), then calls the endpoint.
    auto endpoint = [&](auto call) {
        // Captures call by value and everything else by reference. The references stay valid
        // because listen_after_bind keeps runHttpServer's frame alive until the server has
        // stopped.
        return [&, call](const httplib::Request& request, httplib::Response& response) {
            QElapsedTimer timer;
            timer.start();
            const std::string contentType = request.get_header_value("Content-Type");
            Fields fields;
            std::optional<Upload> upload;
            // Each part name must be UTF-8 and unique. At most one part named "file" becomes the
            // Upload. Every other part becomes a field, limited to maxFormBytes.
            if (request.is_multipart_form_data()) {
                for (const auto& [name, part] : request.files) {
                    const auto key = utf8Text(name);
                    if (!key || fields.contains(*key) ||
                        (*key == QLatin1String("file") && upload)) {
                        sendText(response,
                                 QStringLiteral("La solicitud no tiene el formato esperado."), 400);
                        return;
                    }
                    if (*key == QLatin1String("file")) {
                        const auto fileName = utf8Text(part.filename);
                        // A file name that is not valid UTF-8 is replaced by "/".
                        upload =
                            Upload{fileName.value_or(QStringLiteral("/")),
                                   QByteArray(part.content.data(), qsizetype(part.content.size()))};
                        continue;
                    }
                    const auto value = utf8Text(part.content);
                    if (!value || part.content.size() > size_t(options.maxFormBytes)) {
                        sendText(response,
                                 QStringLiteral("La solicitud no tiene el formato esperado."), 400);
                        return;
                    }
                    fields.insert(*key, *value);
                }
            } else if (contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
                // Checked before parsing, so an oversized form is answered 413 without being
                // decoded.
                if (request.body.size() > size_t(options.maxFormBytes)) {
                    sendText(response, QStringLiteral("La solicitud es demasiado grande."), 413);
                    return;
                }
                auto parsed = parseForm(request.body);
                if (!parsed) {
                    sendText(response, QStringLiteral("La solicitud no tiene el formato esperado."),
                             400);
                    return;
                }
                fields = std::move(*parsed);
            } else {
                sendText(response, QStringLiteral("La solicitud no tiene el formato esperado."),
                         415);
                return;
            }
            // Built only after the body has been accepted, from the effective peer and the base
            // URL.
            RequestContext context{peerOf(request, options),
                                   baseUrlFor(request, options, tls, boundPort.load())};
            send(response, call(fields, upload, context));
            if (options.accessLog) {
                logLine(QStringLiteral("%1 %2 %3 %4 ms")
                            .arg(context.peer, QString::fromStdString(request.path))
                            .arg(response.status)
                            .arg(timer.elapsed()));
            }
        };
    };

    // Every API route is a POST under this prefix. Only subir_media.php passes the upload on; the
    // other routes take it as const auto& and ignore it.
    const std::string base = "/relvanateam/php/";
    server->Post(base + "ingresar.php",
                 endpoint([&](const Fields& f, const auto&, const RequestContext& c) {
                     return service.login(f, c);
                 }));
    server->Post(base + "salir.php",
                 endpoint([&](const Fields& f, const auto&, const RequestContext& c) {
                     return service.logout(f, c);
                 }));
    server->Post(base + "confirmar_trabajador.php",
                 endpoint([&](const Fields& f, const auto&, const RequestContext& c) {
                     return service.checkWorker(f, c);
                 }));
    server->Post(base + "subir_media.php",
                 endpoint([&](const Fields& f, const std::optional<Upload>& u,
                              const RequestContext& c) { return service.submit(f, u, c); }));
    server->Post(base + "avisero.php",
                 endpoint([&](const Fields& f, const auto&, const RequestContext& c) {
                     return service.notice(f, c);
                 }));
    server->Post(base + "registros.php",
                 endpoint([&](const Fields& f, const auto&, const RequestContext& c) {
                     return service.history(f, c);
                 }));
    server->Post(base + "datos_perfil.php",
                 endpoint([&](const Fields& f, const auto&, const RequestContext& c) {
                     return service.profile(f, c);
                 }));

    server->Get("/privacidad.php", [&](const httplib::Request&, httplib::Response& response) {
        send(response, service.privacyPage());
    });

    // Generated on the first call and shared by every handler. servePng marks them cacheable for
    // an hour.
    static const QByteArray profilePng = png::profilePlaceholder();
    static const QByteArray loginPng = png::demoLoginImage(0x033f75, 0xffffff);
    static const QByteArray logoPng = png::demoLogo(0x033f75, 0xffffff);
    auto servePng = [](httplib::Response& response, const QByteArray& bytes) {
        response.set_content(bytes.constData(), size_t(bytes.size()), "image/png");
        response.set_header("Cache-Control", "public, max-age=3600");
    };
    server->Get("/imagenes/foto-perfil.png",
                [&](const httplib::Request&, httplib::Response& response) {
                    servePng(response, profilePng);
                });
    server->Get("/imagenes/login.png", [&](const httplib::Request&, httplib::Response& response) {
        servePng(response, loginPng);
    });
    server->Get("/imagenes/logo.png", [&](const httplib::Request&, httplib::Response& response) {
        servePng(response, logoPng);
    });
    // The pattern limits the company to 1–40 lowercase letters, digits or hyphens, and the kind to
    // login or logo, so both matches always exist. A company without that image gets 404.
    server->Get(R"(/imagenes/empresas/([a-z0-9-]{1,40})/(login|logo)\.png)",
                [&](const httplib::Request& request, httplib::Response& response) {
                    const auto image =
                        service.companyImage(QString::fromStdString(request.matches[1]),
                                             QString::fromStdString(request.matches[2]));
                    if (!image) {
                        sendText(response, QStringLiteral("No existe esa imagen."), 404);
                        return;
                    }
                    servePng(response, *image);
                });

    server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // Keeps any body a route already wrote, such as the missing-image 404 text, and fills in a
        // Spanish message only when the body is empty.
        if (!response.body.empty())
            return;
        QString text;
        switch (response.status) {
        case 404:
            text = QStringLiteral("No existe esa dirección en el servicio.");
            break;
        case 405:
            text = QStringLiteral("Esa dirección no admite este método.");
            break;
        case 413:
            text = QStringLiteral("La solicitud es demasiado grande.");
            break;
        default:
            text = QStringLiteral("La solicitud no es válida.");
            break;
        }
        sendText(response, text, response.status);
    });
    server->set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                     std::exception_ptr ep) {
        // Exceptions that do not derive from std::exception are logged as "unknown"; every
        // exception is answered 500 after logging the path.
        QString what = QStringLiteral("unknown");
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = QString::fromUtf8(e.what());
        } catch (...) {
        }
        logLine(QStringLiteral("%1: internal error: %2")
                    .arg(QString::fromStdString(request.path), what));
        sendText(response, QStringLiteral("Error interno del servicio. Inténtalo de nuevo."), 500);
    });

    // SIGINT and SIGTERM are taken by one thread that stops the server cleanly; every other
    // thread (the pool is created later and inherits the mask) ignores them.
    blockStopSignals();
    // The same two signals the signal thread waits for with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);

    int port = options.port;
    const std::string host = options.host.toStdString();
    // Port 0 lets the system pick a free port; bind_to_any_port returns it, or a non-positive
    // value on failure.
    if (port == 0) {
        port = server->bind_to_any_port(host);
    } else if (!server->bind_to_port(host, port)) {
        port = -1;
    }
    if (port <= 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(options.host).arg(options.port);
        return false;
    }
    // Set before onListening and before any request is served.
    boundPort = port;
    if (options.onListening)
        options.onListening(port);

    std::thread housekeeping;
    std::atomic<bool> stopping{false};
    // Waits for SIGINT or SIGTERM, logs only for the first stop, then stops the server, which ends
    // listen_after_bind.
    std::thread signalWaiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (!stopping.exchange(true))
            logLine(QStringLiteral("stopping on signal %1").arg(signal));
        server->stop();
    });
    std::mutex sleepMutex;
    std::condition_variable sleepWake;
    // Runs housekeeping at once, then hourly. The wait predicate returns early once stopping is
    // set.
    housekeeping = std::thread([&] {
        std::unique_lock lock(sleepMutex);
        while (!stopping.load()) {
            lock.unlock();
            service.housekeeping();
            lock.lock();
            sleepWake.wait_for(lock, std::chrono::hours(1), [&] { return stopping.load(); });
        }
    });

    const bool ok = server->listen_after_bind();
    {
        // Setting stopping under sleepMutex means the notify cannot fall between the loop's check
        // and its wait, so shutdown never waits out the hour.
        std::lock_guard lock(sleepMutex);
        stopping = true;
    }
    sleepWake.notify_all();
    housekeeping.join();
    // Wake the signal thread if the server stopped for another reason.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    // Joined only after the SIGTERM above, because sigwait would otherwise block this join forever
    // when the server stopped on its own.
    signalWaiter.join();
    // A false result from listen_after_bind becomes the reported error.
    if (!ok) {
        *error = QStringLiteral("the server stopped unexpectedly");
        return false;
    }
    return true;
}

} // namespace server
