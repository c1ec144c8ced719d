#pragma once

#include "service.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace server {

struct HttpOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080; // 0: any free port
    QString tlsCertificate;
    QString tlsKey;
    int threads = 32;
    QString publicUrl;          // overrides the address built from the Host header
    QStringList trustedProxies; // peers whose X-Forwarded-For is believed
    bool accessLog = false;
    qsizetype maxFormBytes = 16 * 1024;
    qsizetype maxRequestBytes = 6 * 1024 * 1024;
    // Called once the socket is bound, with the port actually used.
    std::function<void(int port)> onListening;
};

// Serves the kiosk's endpoints, the privacy page and the images until SIGINT or SIGTERM.
// Returns false (with `error`) when it cannot start.
bool runHttpServer(Service& service, const HttpOptions& options, QString* error);

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts later), so that
// runHttpServer's signal thread is the one that receives them.
void blockStopSignals();

// Splits an application/x-www-form-urlencoded body. Nothing for malformed input (bad
// percent-escapes, invalid UTF-8, a field given twice).
std::optional<Fields> parseForm(const std::string& body);

} // namespace server
