#pragma once

#include <QMetaType>
#include <QString>

// How one request to the service ended: with the decoded reply text, by running out of time,
// or by any other failure of the exchange (with a short description of what failed).
struct RequestOutcome {
    enum class Kind { Reply, Timeout, ConnectionFailure };

    Kind kind = Kind::ConnectionFailure;
    QString text;   // the decoded reply, or the failure's description
    int status = 0; // HTTP status when a reply came (for diagnostics), else 0

    bool isReply() const { return kind == Kind::Reply; }

    static RequestOutcome reply(const QString& text, int status)
    {
        return {Kind::Reply, text, status};
    }
    static RequestOutcome timeout()
    {
        return {Kind::Timeout, QStringLiteral("Connection Timeout"), 0};
    }
    static RequestOutcome failure(const QString& description, int status = 0)
    {
        return {Kind::ConnectionFailure, description, status};
    }
};

Q_DECLARE_METATYPE(RequestOutcome)
