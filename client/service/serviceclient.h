#pragma once

#include "requestoutcome.h"
#include "servicerequest.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One request under way. It emits finished() exactly once, always from the event loop (never
// inside the call that started it), and then deletes itself. Connect with a context object;
// when the context goes away first, the outcome is simply not delivered to it.
class PendingRequest : public QObject {
    Q_OBJECT
public:
    ~PendingRequest() override;

    QString endpoint() const { return m_endpoint; }

signals:
    void finished(const RequestOutcome& outcome);

private:
    friend class ServiceClient;
    using Interpretation = std::function<RequestOutcome(const RequestOutcome&)>;

    PendingRequest(const QString& endpoint, QObject* parent);
    void start(QNetworkAccessManager* network, const ServiceRequest& request,
               std::optional<std::chrono::milliseconds> timeLimit, qint64 sizeLimit);
    void failLater(const QString& description);
    void onReplyFinished();
    void complete(const RequestOutcome& outcome);
    void releaseReply();

    QString m_endpoint;
    ServiceRequest::Encoding m_encoding = ServiceRequest::Encoding::Form;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_timer = nullptr;
    qint64 m_sizeLimit = 0;
    bool m_done = false;
    Interpretation m_interpretation;
};

// The kiosk's client of the service: one operation per request. A field given as
// std::nullopt has no value; such a request is not sent and ends as a connection failure.
class ServiceClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit{90'000};
    static constexpr qint64 DefaultReplySizeLimit = 4 * 1024 * 1024;

    using Field = std::optional<QString>;

    ServiceClient(QNetworkAccessManager* network, QUrl baseUrl,
                  std::chrono::milliseconds timeLimit = DefaultTimeLimit,
                  QObject* parent = nullptr);

    // CHECADOR_SERVICE_URL when set to an http(s) address, else the address built in.
    static QUrl baseUrlFromEnvironment();

    QUrl baseUrl() const { return m_baseUrl; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }
    // Replies larger than this many bytes end as a connection failure.
    void setReplySizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    qint64 replySizeLimit() const { return m_sizeLimit; }

    // ingresar.php: the reply text (parseLoginReply).
    PendingRequest* login(const Field& pass, const Field& idemp);
    // salir.php: "1" when the password is accepted, else a message.
    PendingRequest* logout(const Field& usuario, const Field& pass);
    // confirmar_trabajador.php: the reply text (parseWorkerCheckReply). A reply "1" without a
    // second field ends as a connection failure.
    PendingRequest* checkWorker(const Field& trabajador, const Field& empresa,
                                const Field& sucursal, const Field& configuracion);
    // subir_media.php as a form, with the time limit; any status is a reply.
    PendingRequest* submit(const SubmissionFields& fields);
    // subir_media.php as multipart with the photo file, no time limit. A status outside
    // 200-299 is a failure naming the status; a JSON reply reads as the text of its value.
    // A photo that cannot be read is a failure with the file's own error text.
    PendingRequest* submitWithPhoto(const SubmissionFields& fields, const QString& photoPath);
    // avisero.php: a JSON object (parseNoticeReply).
    PendingRequest* notice(const Field& usuario, const Field& passtra, const Field& es);
    // registros.php, no time limit (parseHistoryReply).
    PendingRequest* history(const Field& usuario, const Field& fecha, const Field& passtrabus);
    // datos_perfil.php, no time limit (parseProfile).
    PendingRequest* profile(const Field& usuario);

    // Sends a request built by ServiceRequests; the building blocks of the operations above.
    PendingRequest* send(const ServiceRequest& request);

private:
    PendingRequest* send(const ServiceRequest& request,
                         PendingRequest::Interpretation interpretation);

    QPointer<QNetworkAccessManager> m_network;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeLimit;
    qint64 m_sizeLimit = DefaultReplySizeLimit;
};

// How a complete HTTP reply becomes an outcome, by the encoding of the request: form replies
// are the body decoded by their charset whatever the status; multipart replies need a 2xx
// status and are UTF-8 or, when declared JSON, the text form of the decoded value.
RequestOutcome interpretReply(ServiceRequest::Encoding encoding, int status,
                              const QByteArray& reasonPhrase, const QByteArray& contentType,
                              const QByteArray& body);
