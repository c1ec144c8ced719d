#pragma once

#include "crypto.h"
#include "lockout.h"
#include "store.h"
#include "writer.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace server {

using Fields = QHash<QString, QString>;

struct Upload {
    QString fileName;
    QByteArray content;
};

// What the HTTP layer knows about the request beyond its fields.
struct RequestContext {
    QString peer;    // the workstation's address
    QString baseUrl; // scheme and host the kiosk reached us at, for image addresses
};

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;

    static Reply text(const QString& text, int status = 200);
    static Reply json(const QByteArray& json, int status = 200);
};

struct Workstation;

struct ServiceSettings {
    LockoutPolicy lockout;
    qint64 duplicateWindowMs = 2 * 60 * 1000;
    int photoRetentionDays = 90;
    int recordRetentionDays = 5 * 365;
    qsizetype maxPhotoBytes = 4 * 1024 * 1024;
};

// The kiosk's endpoints, independent of HTTP: fields in, reply out. Safe to call from many
// threads at once; reads use the calling thread's connection, writes go through the Writer.
class Service {
public:
    Service(Store& store, const Secrets& secrets, Writer& writer, ServiceSettings settings);

    Reply login(const Fields& fields, const RequestContext& context);
    Reply logout(const Fields& fields, const RequestContext& context);
    Reply checkWorker(const Fields& fields, const RequestContext& context);
    Reply submit(const Fields& fields, const std::optional<Upload>& upload,
                 const RequestContext& context);
    Reply notice(const Fields& fields, const RequestContext& context);
    Reply history(const Fields& fields, const RequestContext& context);
    Reply profile(const Fields& fields, const RequestContext& context);
    Reply privacyPage() const;

    // A company's stored login image or logo, by identifier and kind ("login" or "logo").
    std::optional<QByteArray> companyImage(const QString& identifier, const QString& kind);

    // Removes what has outlived its retention period.
    void housekeeping();

    const ServiceSettings& settings() const { return m_settings; }

private:
    // Refuses a workstation in its cooling-off period, or a wrong worker password (counting it);
    // clears the count after a right one. Nothing when the request may go on.
    std::optional<Reply> throttle(Session& session, const Workstation& ws,
                                  const QString& wrongPassword = {});

    Store& m_store;
    const Secrets& m_secrets;
    Writer& m_writer;
    ServiceSettings m_settings;
    Lockout m_lockout;
};

// The address a login reply gives for a company image that this service stores.
QString storedImageUrl(const QString& baseUrl, const QString& identifier, const QString& kind);
// The image reference that means "served by this service from the database".
inline const QString kStoredImage = QStringLiteral("@servicio");

} // namespace server
