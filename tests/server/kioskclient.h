#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// Talks to the service the way the kiosk does (form posts and multipart uploads on the
// endpoints under /relvanateam/php/), over a real loopback connection. Blocking calls: the
// service is another process.
struct HttpReply {
    int status = 0; // 0: no reply (connection failed)
    QByteArray contentType;
    QByteArray body;

    QString text() const { return QString::fromUtf8(body); }
};

using FormFields = QList<QPair<QString, QString>>;

class KioskClient {
public:
    explicit KioskClient(const QUrl& baseUrl)
        : m_base(baseUrl)
    {
    }

    HttpReply form(const QString& endpoint, const FormFields& fields) const;
    HttpReply multipart(const QString& endpoint, const FormFields& fields, const QByteArray& file,
                        const QString& fileName = QStringLiteral("captura.png")) const;
    HttpReply post(const QString& path, const QByteArray& body,
                   const QByteArray& contentType) const;
    HttpReply get(const QString& path) const;

    static QByteArray formBody(const FormFields& fields);

private:
    QUrl m_base;
};
