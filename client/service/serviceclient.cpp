/*
 * Turns a ServiceRequest into one HTTP POST and reports how it ended as a single RequestOutcome.
 * ServiceClient builds the request, creates a PendingRequest as its child and either starts it or
 * queues a failure. Whichever comes first ends the request through complete(): the reply's
 * finished signal, the timer, or the size checks. complete() ignores every later event, stops the
 * timer, drops the reply, emits finished and schedules the PendingRequest's deletion. A reply body
 * is turned into an outcome by interpretReply, and then by an optional per-operation
 * interpretation.
 */
#include "serviceclient.h"

#include "common/diagnostic.h"

#include "encoding.h"
#include "replies.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Qt reports an HTTP error status as a network error, but the reply itself came in full.
// These are the codes it uses for statuses; everything else is a failure of the exchange.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Casting to int lets whole groups of Qt's error enum be tested by range. With a status
    // attribute present, an error in these groups still means a complete reply that interpretReply
    // must read.
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

// The request body, readable once. Qt's HTTP stack quietly sends a POST a second time when a
// connection closes before any reply byte arrived; for an attendance record that could store
// it twice. A body that cannot be rewound turns that second send into a failure instead.
class OneShotBody : public QIODevice {
public:
    // The data is held by value, so the device does not depend on the caller's buffer.
    OneShotBody(const QByteArray& data, QObject* parent)
        : QIODevice(parent)
        , m_data(data)
    {
        // Opened here because Qt reads from the device as soon as post() is called.
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // The unread part of m_data plus anything QIODevice has already buffered.
        return m_data.size() - m_position + QIODevice::bytesAvailable();
    }
    // Refusing to rewind is what turns a silent retry into a failed request.
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    bool atEnd() const override { return m_position >= m_data.size() && QIODevice::atEnd(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // The copy is capped at what remains, so a read at the end returns 0 and does not run past
        // the data.
        const qint64 n = std::min<qint64>(maxSize, m_data.size() - m_position);
        std::memcpy(data, m_data.constData() + m_position, static_cast<size_t>(n));
        m_position += n;
        return n;
    }
    // The device is read-only, so any write fails.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

} // namespace

RequestOutcome interpretReply(ServiceRequest::Encoding encoding, int status,
                              const QByteArray& reasonPhrase, const QByteArray& contentType,
                              const QByteArray& body)
{
    // A form reply is the body decoded by its declared charset, whatever the status. A 500 with a
    // text body is still a Reply.
    if (encoding == ServiceRequest::Encoding::Form) {
        const DecodedText decoded = decodeReplyText(body, contentType);
        if (!decoded.text)
            return RequestOutcome::failure(decoded.problem, status);
        return RequestOutcome::reply(*decoded.text, status);
    }

    // A multipart reply must have a 2xx status. For example, 404 with the reason "Not Found" fails
    // as "The service replied with HTTP status 404 Not Found".
    if (status < 200 || status > 299) {
        QString description = QStringLiteral("The service replied with HTTP status %1").arg(status);
        if (!reasonPhrase.isEmpty())
            description += QLatin1Char(' ') + QString::fromLatin1(reasonPhrase);
        return RequestOutcome::failure(description, status);
    }
    const DecodedText decoded = decodeUtf8(body);
    if (!decoded.text)
        return RequestOutcome::failure(decoded.problem, status);
    // Only a body declared as JSON is reduced to its value's text form. For example, a body of
    // "ok" in quotes becomes ok, and 1.0 stays "1.0".
    if (!isJsonMediaType(contentType))
        return RequestOutcome::reply(*decoded.text, status);
    QString problem;
    const auto text = jsonTextOf(*decoded.text, &problem);
    if (!text)
        return RequestOutcome::failure(problem, status);
    return RequestOutcome::reply(*text, status);
}

// ---- PendingRequest ----

PendingRequest::PendingRequest(const QString& endpoint, QObject* parent)
    : QObject(parent)
    , m_endpoint(endpoint)
{
}

PendingRequest::~PendingRequest()
{
    releaseReply();
}

// The pointer is cleared and the reply disconnected before abort(). Otherwise the finished signal
// from the abort could reach onReplyFinished again. deleteLater is used because this may run
// inside one of the reply's own signals.
void PendingRequest::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void PendingRequest::failLater(const QString& description)
{
    // Delivered from the event loop so the caller can connect after the call returns.
    QMetaObject::invokeMethod(
        this, [this, description] { complete(RequestOutcome::failure(description)); },
        Qt::QueuedConnection);
}

void PendingRequest::start(QNetworkAccessManager* network, const ServiceRequest& request,
                           std::optional<std::chrono::milliseconds> timeLimit, qint64 sizeLimit)
{
    // Kept for onReplyFinished, which has no access to the request.
    m_encoding = request.encoding;
    m_sizeLimit = sizeLimit;

    QNetworkRequest http(request.url);
    http.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    http.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    // One connection per request: no kept-alive connection that the server may have closed
    // meanwhile, so a request is never sent on a dead connection (and never re-sent).
    http.setRawHeader("Connection", "close");
    // Qt reads the body from the device instead of keeping its own copy. That copy could be
    // replayed, which would get round OneShotBody.
    http.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // Keeps the exchange on HTTP/1.1, where the Connection: close header above has its meaning.
    http.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A 3xx reply is the service's answer like any other; a POST is never re-sent elsewhere.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    // Requests share no state: no cookies in or out, no cache.
    http.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // Parented to this request, so the body lives as long as the reply may read it.
    auto* body = new OneShotBody(request.body, this);
    m_reply = network->post(http, body);
    if (timeLimit) {
        // The timer is created only when a limit is given. history, profile and the multipart
        // submit run without one, so only the reply or the size checks can end them.
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, [this] { complete(RequestOutcome::timeout()); });
        m_timer->start(*timeLimit);
    }

    connect(m_reply, &QNetworkReply::finished, this, &PendingRequest::onReplyFinished);
    auto checkSize = [this](qint64 received, qint64 total) {
        // Qt reports total as -1 when the length is unknown, so then only received can exceed the
        // limit. With the default 4 MiB, a reply announcing 5,000,000 bytes fails here before it
        // downloads.
        if (received > m_sizeLimit || total > m_sizeLimit) {
            complete(RequestOutcome::failure(
                QStringLiteral("The reply is larger than %1 bytes").arg(m_sizeLimit)));
        }
    };
    connect(m_reply, &QNetworkReply::downloadProgress, this, checkSize);
    // A Content-Length header is checked as soon as the headers arrive, before any body bytes. The
    // null check covers a request that has already ended.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this, checkSize] {
        if (!m_reply)
            return;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            checkSize(0, length.toLongLong());
    });
}

void PendingRequest::onReplyFinished()
{
    // This guard covers a finished signal that comes after a timeout or a size failure.
    if (m_done || !m_reply)
        return;
    QNetworkReply* reply = m_reply;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // An error counts as a transport failure unless a status came with it and the error is one of
    // Qt's status codes. For example, a 500 reply is still read through interpretReply.
    if (error != QNetworkReply::NoError && !(statusAttribute.isValid() && isStatusError(error))) {
        complete(RequestOutcome::failure(reply->errorString(), statusAttribute.toInt()));
        return;
    }
    const QByteArray body = reply->readAll();
    // The bytes actually read are checked again here, in case the progress signals did not catch
    // the size.
    if (body.size() > m_sizeLimit) {
        complete(RequestOutcome::failure(
            QStringLiteral("The reply is larger than %1 bytes").arg(m_sizeLimit)));
        return;
    }
    const RequestOutcome outcome =
        interpretReply(m_encoding, statusAttribute.toInt(),
                       reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                       reply->rawHeader("Content-Type"), body);
    // The operation's own interpretation, when set, sees the outcome that interpretReply produced
    // and may change it.
    complete(m_interpretation ? m_interpretation(outcome) : outcome);
}

void PendingRequest::complete(const RequestOutcome& outcome)
{
    // Whatever comes second (a late reply, a timer, an abort's own signal) changes nothing.
    if (m_done)
        return;
    // This is set first so that anything triggered during the steps below is ignored.
    m_done = true;
    if (m_timer)
        m_timer->stop();
    // The reply is released before emitting, so a receiver never sees a live reply.
    releaseReply();
    emit finished(outcome);
    // Deleted later rather than now, so receivers connected to finished may still use this object
    // during the emit.
    deleteLater();
}

// ---- ServiceClient ----

ServiceClient::ServiceClient(QNetworkAccessManager* network, QUrl baseUrl,
                             std::chrono::milliseconds timeLimit, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_baseUrl(std::move(baseUrl))
    , m_timeLimit(timeLimit)
{
}

QUrl ServiceClient::baseUrlFromEnvironment()
{
    // Surrounding spaces are trimmed. An empty or unset variable falls through to the built-in
    // address without a diagnostic.
    const QString fromEnvironment = qEnvironmentVariable("CHECADOR_SERVICE_URL").trimmed();
    if (!fromEnvironment.isEmpty()) {
        const QUrl url(fromEnvironment, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            return url;
        logDiagnostic(QStringLiteral("CHECADOR_SERVICE_URL is not an http(s) address; using %1")
                          .arg(QStringLiteral(CHECADOR_DEFAULT_SERVICE_URL)));
    }
    return QUrl(QStringLiteral(CHECADOR_DEFAULT_SERVICE_URL));
}

PendingRequest* ServiceClient::send(const ServiceRequest& request)
{
    return send(request, {});
}

PendingRequest* ServiceClient::send(const ServiceRequest& request,
                                    PendingRequest::Interpretation interpretation)
{
    // The client is the parent, so a request never delivered is still deleted with the client.
    auto* pending = new PendingRequest(request.endpoint, this);
    pending->m_interpretation = std::move(interpretation);
    // A request that cannot be sent, or a missing network manager, still returns a PendingRequest.
    // Its failure comes from the event loop, so the caller connects the same way in every case.
    if (!request.canBeSent()) {
        pending->failLater(request.problem);
    } else if (!m_network) {
        pending->failLater(QStringLiteral("No network access"));
    } else {
        // The client's time limit applies only to requests built with hasTimeLimit. Each request
        // gets the size limit current at the time of sending.
        pending->start(m_network, request,
                       request.hasTimeLimit ? std::optional(m_timeLimit) : std::nullopt,
                       m_sizeLimit);
    }
    return pending;
}

PendingRequest* ServiceClient::login(const Field& pass, const Field& idemp)
{
    return send(ServiceRequests::login(m_baseUrl, pass, idemp));
}

PendingRequest* ServiceClient::logout(const Field& usuario, const Field& pass)
{
    return send(ServiceRequests::logout(m_baseUrl, usuario, pass));
}

PendingRequest* ServiceClient::checkWorker(const Field& trabajador, const Field& empresa,
                                           const Field& sucursal, const Field& configuracion)
{
    return send(
        ServiceRequests::checkWorker(m_baseUrl, trabajador, empresa, sucursal, configuracion),
        [](const RequestOutcome& outcome) {
            // A reply whose field 1 is "1" but which has no name is treated like a failed
            // exchange. The HTTP status is kept.
            if (outcome.isReply() &&
                parseWorkerCheckReply(outcome.text).kind == WorkerCheckReply::Kind::Malformed) {
                return RequestOutcome::failure(
                    QStringLiteral("The worker check reply has no worker name"), outcome.status);
            }
            return outcome;
        });
}

PendingRequest* ServiceClient::submit(const SubmissionFields& fields)
{
    return send(ServiceRequests::submit(m_baseUrl, fields));
}

PendingRequest* ServiceClient::submitWithPhoto(const SubmissionFields& fields,
                                               const QString& photoPath)
{
    // File problems become requests that carry only the endpoint and the error text. The caller
    // then receives them as a failure through the usual PendingRequest.
    QFile file(photoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        ServiceRequest refused;
        refused.endpoint = QStringLiteral("subir_media.php");
        refused.problem = file.errorString();
        return send(refused);
    }
    // The photo is a PNG of the camera frame, far below the limit; anything bigger is not one.
    if (file.size() > 64 * 1024 * 1024) {
        ServiceRequest refused;
        refused.endpoint = QStringLiteral("subir_media.php");
        refused.problem = QStringLiteral("The photo file is too large");
        return send(refused);
    }
    const QByteArray photo = file.readAll();
    const QString fileName = fileNameOfPath(photoPath);
    // Every piece of bytes that will appear in the body goes to multipartBoundary: the photo, the
    // file name and each field value. A missing field counts as empty here.
    QList<QByteArray> contents{photo, fileName.toUtf8()};
    for (const FormField& f : ServiceRequests::submissionFields(fields))
        contents.append(f.value.value_or(QString()).toUtf8());
    return send(ServiceRequests::submitWithPhoto(m_baseUrl, fields, fileName, photo,
                                                 multipartBoundary(contents)));
}

PendingRequest* ServiceClient::notice(const Field& usuario, const Field& passtra, const Field& es)
{
    return send(ServiceRequests::notice(m_baseUrl, usuario, passtra, es));
}

PendingRequest* ServiceClient::history(const Field& usuario, const Field& fecha,
                                       const Field& passtrabus)
{
    return send(ServiceRequests::history(m_baseUrl, usuario, fecha, passtrabus));
}

PendingRequest* ServiceClient::profile(const Field& usuario)
{
    return send(ServiceRequests::profile(m_baseUrl, usuario));
}
