/*
 * Implements the kiosk's endpoints on top of the store, the writer and the lockout. Each handler
 * checks its form fields, resolves the workstation's company, branch, failure count and worker in
 * one query through lookUpWorkstation, and lets throttle apply the cooling-off rules. Reads go
 * through the per-request session, while writes go as closures to the writer. A failed query
 * throws DbError, which guarded turns into a logged 503 reply; other refusals are Spanish
 * plain-text messages. housekeeping deletes data past its retention period.
 */
#include "service.h"

#include "log.h"
#include "png.h"
#include "replies.h"
#include "validation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <unordered_map>

namespace server {

Reply Reply::text(const QString& text, int status)
{
    // The text is sent as UTF-8 with a plain-text content type; the caller picks the status.
    return {status, QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8()};
}

Reply Reply::json(const QByteArray& json, int status)
{
    // The bytes are passed through unchanged, so the caller must supply serialised JSON.
    return {status, QByteArrayLiteral("application/json; charset=utf-8"), json};
}

QString storedImageUrl(const QString& baseUrl, const QString& identifier, const QString& kind)
{
    // With base B, identifier acme and kind logo this gives B/imagenes/empresas/acme/logo.png.
    return baseUrl + QStringLiteral("/imagenes/empresas/") + identifier + QLatin1Char('/') + kind +
           QStringLiteral(".png");
}

// What handlers learn about the workstation, company, branch and worker of a request.
struct CompanyRef {
    qint64 id = 0;
    QString identifier;
    // Comes from zoneNamed, so an unknown zone name yields UTC.
    QTimeZone zone;
};

struct WorkerRef {
    qint64 id = 0;
    QString name;
    // Stored "HH:mm" text, parsed only when history builds its entries.
    QString expectedEntry;
    QString expectedExit;
};

struct BranchRef {
    qint64 id = 0;
    QString name;
    // Copied into each record at submission, so history shows the branch as it was then.
    QString address;
};

// What one request from a workstation needs to know, read in one query (one round trip on
// PostgreSQL): the company its account names, the branch it names, recent failed passwords
// from it, and the worker whose password it sent.
struct Workstation {
    CompanyRef company;
    // The lockout subject: the peer address joined with the company identifier.
    QString subject;                 // for the cooling-off count
    bool branchNamed = false;        // the request named a branch…
    std::optional<BranchRef> branch; // …and this is it, when the company has it
    // Worker-scope failures within the lockout look-back window; zero lets throttle skip reading
    // the lockout state.
    qint64 recentFailures = 0;
    // Set only when a password was given and its tag matched a worker of this company.
    std::optional<WorkerRef> worker;
};

namespace {

// A database failure inside a handler; the handler's guard turns it into a reply.
struct DbError {
    // The session's error text, written to the log and never shown to the kiosk.
    QString detail;
};

// Turns a failed select into a DbError so handlers can use the rows directly.
Rows must(std::optional<Rows> rows, Session& session)
{
    if (!rows)
        throw DbError{session.lastError()};
    return std::move(*rows);
}

const QString kServiceTrouble = QStringLiteral(
    "El servicio no pudo completar la operación. Inténtalo de nuevo en unos minutos.");
const QString kNoCompany = QStringLiteral(
    "Este equipo no tiene una empresa válida. Cierra la sesión e inicia sesión de nuevo.");
const QString kWrongWorker = QStringLiteral("La contraseña de trabajador no es correcta.");
const QString kNoWorker = QStringLiteral("El trabajador no existe");
const QString kBadMode =
    QStringLiteral("El modo de registro de este equipo no es válido. Inicia sesión de nuevo.");
const QString kNoBranch =
    QStringLiteral("La sucursal de este equipo no existe. Inicia sesión de nuevo.");
// Compared with QString::size, so the limit counts UTF-16 units.
constexpr qsizetype kMaxFieldLength = 256;

// Only DbError is caught; any other exception leaves the handler uncaught. The endpoint name
// appears in the log line.
template <typename F> Reply guarded(const char* endpoint, F&& body)
{
    try {
        return body();
    } catch (const DbError& error) {
        logLine(
            QStringLiteral("%1: database error: %2").arg(QLatin1String(endpoint), error.detail));
        return Reply::text(kServiceTrouble, 503);
    }
}

// Every field must be present; each holds a short text.
std::optional<Reply> checkFields(const Fields& fields, std::initializer_list<const char*> names)
{
    QStringList missing;
    for (const char* name : names) {
        const auto found = fields.constFind(QLatin1String(name));
        if (found == fields.constEnd())
            missing << QString::fromLatin1(name);
        else if (found->size() > kMaxFieldLength)
            return Reply::text(QStringLiteral("El dato «%1» de la solicitud es demasiado largo.")
                                   .arg(QLatin1String(name)));
    }
    if (!missing.isEmpty())
        return Reply::text(QStringLiteral("Faltan datos en la solicitud: %1.")
                               .arg(missing.join(QStringLiteral(", "))));
    return std::nullopt;
}

QTimeZone zoneNamed(const QString& name)
{
    // The cache is per thread, so it needs no locking. Invalid names are cached as UTC too, so
    // each name is resolved once per thread.
    thread_local std::unordered_map<std::string, QTimeZone> zones;
    const std::string key = name.toStdString();
    auto found = zones.find(key);
    if (found != zones.end())
        return found->second;
    QTimeZone zone(name.toUtf8());
    if (!zone.isValid())
        zone = QTimeZone::utc();
    zones.emplace(key, zone);
    return zone;
}

// Returns nothing when the account does not decode to a valid identifier or no company has it.
std::optional<Workstation> lookUpWorkstation(Session& session, const Secrets& secrets,
                                             const LockoutPolicy& policy, const QString& account,
                                             const QString& branchText, const QString& password,
                                             const QString& peer)
{
    const auto identifier = secrets.identifierOfAccount(account);
    if (!identifier || !valid::companyIdentifier(*identifier))
        return std::nullopt;
    Workstation ws;
    ws.subject = Lockout::subject(peer, *identifier);
    ws.branchNamed = !branchText.isEmpty();
    qint64 branchId = 0;
    if (ws.branchNamed) {
        bool ok = false;
        branchId = branchText.toLongLong(&ok);
        // Only a canonical positive decimal names a branch: "07", "+7" or "x" become -1. That
        // matches no branch row while branchNamed stays true, so callers answer kNoBranch.
        if (!ok || branchId <= 0 || QString::number(branchId) != branchText)
            branchId = -1; // names no branch at all
    }
    const QString tag = password.isEmpty() ? QString() : secrets.workerTag(*identifier, password);
    // The failure count uses the same look-back as Lockout::state, window plus cool-down. The LEFT
    // JOINs keep the company row when no branch or worker matches, and only the first returned row
    // is read.
    const Rows rows =
        must(session.select("SELECT c.id, c.time_zone, b.id, b.name, b.address,"
                            " (SELECT COUNT(*) FROM auth_failures f WHERE f.scope = 'worker' AND "
                            "f.subject = ? AND f.at_ms > ?),"
                            " w.id, w.name, w.expected_entry, w.expected_exit"
                            " FROM companies c"
                            " LEFT JOIN branches b ON b.id = ? AND b.company_id = c.id"
                            " LEFT JOIN workers w ON w.company_id = c.id AND w.password_tag = ?"
                            " WHERE c.identifier = ?",
                            {ws.subject, nowMs() - policy.windowMs - policy.coolDownMs, branchId,
                             tag, *identifier}),
             session);
    if (rows.empty())
        return std::nullopt;
    const Row& row = rows[0];
    ws.company =
        CompanyRef{row.value(0).toLongLong(), *identifier, zoneNamed(row.value(1).toString())};
    if (!row.value(2).isNull())
        ws.branch =
            BranchRef{row.value(2).toLongLong(), row.value(3).toString(), row.value(4).toString()};
    ws.recentFailures = row.value(5).toLongLong();
    if (!row.value(6).isNull() && !tag.isEmpty())
        ws.worker = WorkerRef{row.value(6).toLongLong(), row.value(7).toString(),
                              row.value(8).toString(), row.value(9).toString()};
    return ws;
}

QVariant nullOf(QMetaType type)
{
    // A null QVariant of the given type, so the column is bound as a typed NULL.
    return QVariant(type);
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString imageFor(const QString& reference, const QString& baseUrl, const QString& identifier,
                 const QString& kind)
{
    // The kStoredImage marker becomes the service's own image address; any other value is sent as
    // it stands.
    return reference == kStoredImage ? storedImageUrl(baseUrl, identifier, kind) : reference;
}

bool safeFileName(const QString& name)
{
    // Rejects names over 100 characters, path separators and "..", then any control character; an
    // empty name passes.
    if (name.size() > 100 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String("..")))
        return false;
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

Service::Service(Store& store, const Secrets& secrets, Writer& writer, ServiceSettings settings)
    : m_store(store)
    , m_secrets(secrets)
    , m_writer(writer)
    , m_settings(settings)
    , m_lockout(writer, settings.lockout)
{
}

// ---------------------------------------------------------------------------------------------

Reply Service::login(const Fields& fields, const RequestContext& context)
{
    return guarded("ingresar", [&] {
        if (auto refusal = checkFields(fields, {"pass", "idemp"}))
            return *refusal;
        const QString password = fields.value(QStringLiteral("pass"));
        // The identifier is trimmed and lower-cased before both the lockout subject and the
        // lookup, so case variants count as one subject.
        const QString identifier = fields.value(QStringLiteral("idemp")).trimmed().toLower();
        if (password.isEmpty() || identifier.isEmpty())
            return Reply::text(QStringLiteral(
                "Escribe el identificador de empresa y la contraseña de administrador."));

        Session& session = m_store.session();
        const QString subject = Lockout::subject(context.peer, identifier);
        // The lockout is read before any password check, so during a cool-down no verification is
        // done and no failure is recorded.
        const auto lock = m_lockout.state(session, Lockout::Scope::Admin, subject);
        if (!lock)
            throw DbError{session.lastError()};
        if (lock->remainingMs > 0)
            return Reply::text(Lockout::message(lock->remainingMs));

        std::optional<Row> company;
        // An invalid or unknown identifier still reaches verifyAdminPassword, with no hash. The
        // lines after it dereference company, so they rely on verification failing whenever
        // company is empty.
        if (valid::companyIdentifier(identifier)) {
            const Rows rows =
                must(session.select("SELECT id, admin_hash, color_background, color_button,"
                                    " color_button_text, color_icons, login_image, logo_image,"
                                    " default_mode FROM companies WHERE identifier = ?",
                                    {identifier}),
                     session);
            if (!rows.empty())
                company = rows[0];
        }
        const std::optional<QString> hash =
            company ? std::optional<QString>(company->value(1).toString()) : std::nullopt;
        if (!verifyAdminPassword(hash, password)) {
            m_lockout.recordFailure(Lockout::Scope::Admin, subject);
            return Reply::text(QStringLiteral(
                "El identificador de empresa o la contraseña de administrador no son correctos."));
        }
        // The count is cleared only when failures exist, which saves a write on the usual path.
        if (lock->hasFailures)
            m_lockout.clear(Lockout::Scope::Admin, subject);

        const qint64 companyId = company->value(0).toLongLong();
        // Ordering by id keeps the kiosk's branch list stable. BranchItem takes name, mode and id,
        // a different order from the selected columns.
        const Rows branchRows = must(
            session.select("SELECT id, name, mode FROM branches WHERE company_id = ? ORDER BY id",
                           {companyId}),
            session);
        std::vector<BranchItem> branches;
        for (const Row& row : branchRows)
            branches.push_back(
                {row.value(1).toString(), row.value(2).toString(), row.value(0).toString()});

        LoginDesign design;
        design.account = m_secrets.accountFor(identifier);
        design.background = company->value(2).toString();
        design.button = company->value(3).toString();
        design.buttonText = company->value(4).toString();
        design.icons = company->value(5).toString();
        // An image marked as stored becomes a service address built from the request's base URL;
        // other references are passed through.
        design.loginImage = imageFor(company->value(6).toString(), context.baseUrl, identifier,
                                     QStringLiteral("login"));
        design.logoImage = imageFor(company->value(7).toString(), context.baseUrl, identifier,
                                    QStringLiteral("logo"));
        design.mode = company->value(8).toString();
        return Reply::text(loginReply(design, branches));
    });
}

Reply Service::logout(const Fields& fields, const RequestContext& context)
{
    return guarded("salir", [&] {
        if (auto refusal = checkFields(fields, {"usuario", "pass"}))
            return *refusal;
        const QString account = fields.value(QStringLiteral("usuario"));
        const QString password = fields.value(QStringLiteral("pass"));
        const auto identifier = m_secrets.identifierOfAccount(account);
        Session& session = m_store.session();
        std::optional<Row> company;
        // An account that does not decode skips the query and falls through to the missing-company
        // reply.
        if (identifier) {
            const Rows rows =
                must(session.select("SELECT id, admin_hash FROM companies WHERE identifier = ?",
                                    {*identifier}),
                     session);
            if (!rows.empty())
                company = rows[0];
        }
        if (!company)
            return Reply::text(
                QStringLiteral("La empresa de este equipo no existe en el servicio."));
        if (password.isEmpty())
            return Reply::text(QStringLiteral("Escribe la contraseña de administrador."));

        // Here the company's existence and an empty password are answered before the lockout is
        // consulted; login checks the lockout first.
        const QString subject = Lockout::subject(context.peer, *identifier);
        const auto lock = m_lockout.state(session, Lockout::Scope::Admin, subject);
        if (!lock)
            throw DbError{session.lastError()};
        if (lock->remainingMs > 0)
            return Reply::text(Lockout::message(lock->remainingMs));
        if (!verifyAdminPassword(company->value(1).toString(), password)) {
            m_lockout.recordFailure(Lockout::Scope::Admin, subject);
            return Reply::text(QStringLiteral("La contraseña de administrador no es correcta."));
        }
        if (lock->hasFailures)
            m_lockout.clear(Lockout::Scope::Admin, subject);
        return Reply::text(QStringLiteral("1"));
    });
}

Reply Service::checkWorker(const Fields& fields, const RequestContext& context)
{
    return guarded("confirmar_trabajador", [&] {
        if (auto refusal =
                checkFields(fields, {"trabajador", "empresa", "sucursal", "configuracion"}))
            return *refusal;
        Session& session = m_store.session();
        const QString password = fields.value(QStringLiteral("trabajador"));
        const auto ws = lookUpWorkstation(
            session, m_secrets, m_settings.lockout, fields.value(QStringLiteral("empresa")),
            fields.value(QStringLiteral("sucursal")), password, context.peer);
        if (!ws)
            return Reply::text(kNoCompany);
        // The configuracion value is only validated here, not stored.
        if (!valid::mode(fields.value(QStringLiteral("configuracion"))))
            return Reply::text(kBadMode);
        if (ws->branchNamed && !ws->branch)
            return Reply::text(kNoBranch);
        if (password.isEmpty())
            return Reply::text(QStringLiteral("Escribe tu contraseña de trabajador."));
        // Past this point ws->worker is present, because throttle refuses and records a failure
        // whenever no worker matched.
        if (auto refusal = throttle(session, *ws))
            return *refusal;
        return Reply::text(QStringLiteral("1##") + ws->worker->name);
    });
}

Reply Service::submit(const Fields& fields, const std::optional<Upload>& upload,
                      const RequestContext& context)
{
    return guarded("subir_media", [&] {
        if (auto refusal = checkFields(fields, {"value1", "value2", "value3", "value4", "value5",
                                                "value6", "value7", "value8"}))
            return *refusal;
        Session& session = m_store.session();
        // The positional fields are: value1 account, value7 branch, value6 worker password, value4
        // kind, value8 mode, value2 and value3 latitude and longitude.
        const auto ws = lookUpWorkstation(session, m_secrets, m_settings.lockout,
                                          fields.value(QStringLiteral("value1")),
                                          fields.value(QStringLiteral("value7")),
                                          fields.value(QStringLiteral("value6")), context.peer);
        if (!ws)
            return Reply::text(kNoCompany);
        const QString kind = fields.value(QStringLiteral("value4"));
        if (kind != QLatin1String("1") && kind != QLatin1String("2"))
            return Reply::text(
                QStringLiteral("El tipo de registro no es válido: debe ser Entrada o Salida."));
        const QString mode = fields.value(QStringLiteral("value8"));
        if (!valid::mode(mode))
            return Reply::text(kBadMode);
        if (ws->branchNamed && !ws->branch)
            return Reply::text(kNoBranch);

        // Modes 1 and 2 carry the workstation's position, modes 1 and 3 a photo.
        const QString latitudeText = fields.value(QStringLiteral("value2"));
        const QString longitudeText = fields.value(QStringLiteral("value3"));
        const bool needsPosition = mode == QLatin1String("1") || mode == QLatin1String("2");
        const bool needsPhoto = mode == QLatin1String("1") || mode == QLatin1String("3");
        std::optional<double> latitude;
        std::optional<double> longitude;
        // A position is parsed when the mode requires one or when either coordinate was sent; both
        // must then be valid.
        if (needsPosition || !latitudeText.isEmpty() || !longitudeText.isEmpty()) {
            latitude = valid::latitude(latitudeText);
            longitude = valid::longitude(longitudeText);
            if (!latitude || !longitude)
                return Reply::text(
                    QStringLiteral("La ubicación del equipo no es válida. Espera a que se tome la "
                                   "ubicación e inténtalo de nuevo."));
        }
        QByteArray photo;
        // A photo that is sent is checked even in modes that do not need one.
        if (upload) {
            if (!safeFileName(upload->fileName))
                return Reply::text(
                    QStringLiteral("El nombre del archivo de la foto no es válido."));
            if (upload->content.size() > m_settings.maxPhotoBytes)
                return Reply::text(
                    QStringLiteral("La foto es demasiado grande: el máximo es de %1 MiB.")
                        .arg(m_settings.maxPhotoBytes / (1024 * 1024)));
            if (!png::isValid(upload->content))
                return Reply::text(QStringLiteral("La foto no es una imagen PNG válida."));
            photo = upload->content;
        } else if (needsPhoto) {
            return Reply::text(QStringLiteral("Falta la foto del registro. Vuelve a intentarlo."));
        }
        // Throttling comes after input validation, so malformed requests are not counted as failed
        // passwords; an empty value6 does count as one.
        if (auto refusal = throttle(session, *ws))
            return *refusal;

        const qint64 windowMs = m_settings.duplicateWindowMs;
        const QTimeZone zone = ws->company.zone;
        const qint64 companyId = ws->company.id;
        const qint64 workerId = ws->worker->id;
        // Without a branch, the stored name and address are empty and branch_id is NULL.
        const BranchRef branch = ws->branch.value_or(BranchRef{});
        const QVariant branchId =
            ws->branch ? QVariant(branch.id) : nullOf(QMetaType::fromType<qint64>());
        const QVariant lat = latitude ? QVariant(*latitude) : nullOf(QMetaType::fromType<double>());
        const QVariant lon =
            longitude ? QVariant(*longitude) : nullOf(QMetaType::fromType<double>());

        const WriteOutcome outcome = m_writer.submit(
            [=](Session& s) {
                // On PostgreSQL several service instances may write at once: the worker's row
                // lock makes the check for a recent duplicate and the insert one step.
                if (s.dialect() == Dialect::Postgres &&
                    !s.select("SELECT id FROM workers WHERE id = ? FOR UPDATE", {workerId}))
                    return WriteOutcome::failed(s.lastError());
                const qint64 now = nowMs();
                // The casts fix each parameter's type, which a bare SELECT list cannot infer from
                // the target columns. With a two-minute window, an entry at 08:00:00 makes a
                // second entry at 08:01:30 find the existing row, so nothing is inserted; an exit
                // at 08:01:30 differs in kind and is stored.
                const auto inserted =
                    s.select("INSERT INTO records (company_id, worker_id, branch_id, branch_name, "
                             "branch_address, mode, kind,"
                             " at_ms, latitude, longitude)"
                             " SELECT CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), "
                             "CAST(? AS TEXT), CAST(? AS TEXT),"
                             " CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS "
                             "DOUBLE PRECISION),"
                             " CAST(? AS DOUBLE PRECISION)"
                             " WHERE NOT EXISTS (SELECT 1 FROM records WHERE worker_id = ? AND "
                             "kind = ? AND at_ms > ?)"
                             " RETURNING id",
                             {companyId, workerId, branchId, branch.name, branch.address, mode,
                              kind, now, lat, lon, workerId, kind, now - windowMs});
                if (!inserted)
                    return WriteOutcome::failed(s.lastError());
                if (inserted->empty()) {
                    // A registration of this type is already there: name the time of that one.
                    const auto prior =
                        s.select("SELECT MAX(at_ms) FROM records WHERE worker_id = ? AND kind = ?",
                                 {workerId, kind});
                    if (!prior || prior->empty())
                        return WriteOutcome::failed(s.lastError());
                    const QDateTime first =
                        QDateTime::fromMSecsSinceEpoch(prior->front().value(0).toLongLong(), zone);
                    return WriteOutcome::refused(
                        QStringLiteral("Ya registraste tu %1 a las %2; no se registró otra vez.")
                            .arg(kindName(kind), first.toString(QStringLiteral("HH:mm"))));
                }
                const qint64 id = inserted->front().value(0).toLongLong();
                // The photo goes in within the same write, keyed by the returned record id.
                if (!photo.isEmpty() &&
                    !s.execute("INSERT INTO record_photos (record_id, png) VALUES (?, ?)",
                               {id, photo}))
                    return WriteOutcome::failed(s.lastError());
                return WriteOutcome::done(id);
            },
            workerId);
        // Done answers "1", Refused passes on the duplicate message, and Failed falls through to a
        // logged 503.
        switch (outcome.kind) {
        case WriteOutcome::Kind::Done:
            return Reply::text(QStringLiteral("1"));
        case WriteOutcome::Kind::Refused:
            return Reply::text(outcome.message);
        case WriteOutcome::Kind::Failed:
            break;
        }
        logLine(QStringLiteral("subir_media: could not store a record: %1").arg(outcome.detail));
        return Reply::text(QStringLiteral("No se pudo guardar el registro. Inténtalo de nuevo."),
                           503);
    });
}

Reply Service::notice(const Fields& fields, const RequestContext& context)
{
    // Every refusal after the field check, lockout included, answers this "no notice" object
    // instead of a message.
    const Reply none = Reply::json(QByteArrayLiteral("{\"respuesta\":\"0\"}"));
    return guarded("avisero", [&] {
        if (auto refusal = checkFields(fields, {"usuario", "passtra", "es"}))
            return *refusal;
        Session& session = m_store.session();
        const QString password = fields.value(QStringLiteral("passtra"));
        const auto ws = lookUpWorkstation(session, m_secrets, m_settings.lockout,
                                          fields.value(QStringLiteral("usuario")), QString(),
                                          password, context.peer);
        // throttle still records the failure or clears the count here; its reply is discarded for
        // the silent one.
        if (!ws || password.isEmpty() || throttle(session, *ws))
            return none;
        const qint64 workerId = ws->worker->id;

        // A notice meant for one branch reaches the workers who registered there last.
        const Rows last = must(
            session.select(
                "SELECT branch_id FROM records WHERE worker_id = ? ORDER BY at_ms DESC LIMIT 1",
                {workerId}),
            session);
        // With no records the branch is NULL, and branch_id = NULL is never true, so only
        // company-wide notices match.
        const QVariant branchId =
            last.empty() ? nullOf(QMetaType::fromType<qint64>()) : last[0].value(0);
        // Today's date is taken in the company's zone, as an ISO date string.
        const QString today =
            QDateTime::currentDateTime().toTimeZone(ws->company.zone).date().toString(Qt::ISODate);
        // Newest notices come first, so the write below picks the highest unseen id.
        const Rows candidates =
            must(session.select("SELECT id FROM notices WHERE company_id = ? AND starts_on <= ?"
                                " AND ends_on >= ? AND (branch_id IS NULL OR branch_id = ?)"
                                " ORDER BY id DESC",
                                {ws->company.id, today, today, branchId}),
                 session);
        if (candidates.empty())
            return none;
        QVariantList ids;
        for (const Row& row : candidates)
            ids << row.value(0);
        // Choosing and marking happen in one write, so two requests at once cannot both show it.
        const WriteOutcome chosen = m_writer.submit(
            [=](Session& s) {
                for (const QVariant& id : ids) {
                    const auto seen = s.select("SELECT 1 FROM notice_views WHERE notice_id = ? AND "
                                               "worker_id = ? AND day = ?",
                                               {id, workerId, today});
                    if (!seen)
                        return WriteOutcome::failed(s.lastError());
                    if (!seen->empty())
                        continue;
                    if (!s.execute(
                            "INSERT INTO notice_views (notice_id, worker_id, day) VALUES (?, ?, ?)",
                            {id, workerId, today}))
                        return WriteOutcome::failed(s.lastError());
                    return WriteOutcome::done(id.toLongLong());
                }
                return WriteOutcome::refused(QString());
            },
            workerId);
        if (chosen.kind == WriteOutcome::Kind::Failed)
            throw DbError{chosen.detail};
        if (chosen.kind == WriteOutcome::Kind::Refused)
            return none;
        // The content is read after marking; a notice deleted meanwhile gives the silent reply.
        const Rows rows = must(session.select("SELECT title, title_color, title_background, "
                                              "message_html FROM notices WHERE id = ?",
                                              {chosen.id}),
                               session);
        if (rows.empty())
            return none;
        QJsonObject reply;
        reply.insert(QStringLiteral("respuesta"), QStringLiteral("1"));
        reply.insert(QStringLiteral("coltit"), rows[0].value(1).toString());
        reply.insert(QStringLiteral("fondotit"), rows[0].value(2).toString());
        reply.insert(QStringLiteral("titulo"), rows[0].value(0).toString());
        reply.insert(QStringLiteral("mensaje"), rows[0].value(3).toString());
        return Reply::json(compactJson(reply));
    });
}

Reply Service::history(const Fields& fields, const RequestContext& context)
{
    return guarded("registros", [&] {
        if (auto refusal = checkFields(fields, {"usuario", "fecha", "passtrabus"}))
            return *refusal;
        Session& session = m_store.session();
        const QString password = fields.value(QStringLiteral("passtrabus"));
        const auto ws = lookUpWorkstation(session, m_secrets, m_settings.lockout,
                                          fields.value(QStringLiteral("usuario")), QString(),
                                          password, context.peer);
        if (!ws)
            return Reply::text(kNoCompany);
        const QString day = fields.value(QStringLiteral("fecha"));
        if (!valid::day(day))
            return Reply::text(QStringLiteral("La fecha no es válida."));
        if (password.isEmpty())
            return Reply::text(kNoWorker);
        // Passing kNoWorker makes a wrong password read as an unknown worker, the same text as an
        // empty one.
        if (auto refusal = throttle(session, *ws, kNoWorker))
            return *refusal;

        const CompanyRef& company = ws->company;
        const WorkerRef& worker = *ws->worker;
        const QDate date = QDate::fromString(day, Qt::ISODate);
        // Day bounds are midnight to next midnight in the company's zone, a half-open range, so a
        // daylight-saving day spans 23 or 25 hours.
        const qint64 from = QDateTime(date, QTime(0, 0), company.zone).toMSecsSinceEpoch();
        const qint64 to = QDateTime(date.addDays(1), QTime(0, 0), company.zone).toMSecsSinceEpoch();
        const Rows rows =
            must(session.select(
                     "SELECT id, kind, at_ms, branch_name, branch_address, latitude, longitude"
                     " FROM records WHERE worker_id = ? AND at_ms >= ? AND at_ms < ?"
                     " ORDER BY at_ms, id",
                     {worker.id, from, to}),
                 session);
        // A day without records answers the literal text null, not an empty array.
        if (rows.empty())
            return Reply::text(QStringLiteral("null"));
        QJsonArray list;
        for (const Row& row : rows) {
            HistoryRecord record;
            record.id = row.value(0).toLongLong();
            record.workerName = worker.name;
            record.kind = row.value(1).toString();
            record.local = QDateTime::fromMSecsSinceEpoch(row.value(2).toLongLong(), company.zone);
            record.expected =
                record.kind == QLatin1String("2") ? worker.expectedExit : worker.expectedEntry;
            record.branchName = row.value(3).toString();
            record.branchAddress = row.value(4).toString();
            // Coordinates are kept only when both columns are non-null.
            if (!row.value(5).isNull() && !row.value(6).isNull()) {
                record.latitude = row.value(5).toDouble();
                record.longitude = row.value(6).toDouble();
            }
            list.append(historyEntry(record));
        }
        return Reply::json(QJsonDocument(list).toJson(QJsonDocument::Compact));
    });
}

Reply Service::profile(const Fields& fields, const RequestContext& context)
{
    return guarded("datos_perfil", [&] {
        if (auto refusal = checkFields(fields, {"usuario"}))
            return *refusal;
        Session& session = m_store.session();
        const auto identifier =
            m_secrets.identifierOfAccount(fields.value(QStringLiteral("usuario")));
        // This endpoint asks for no password; an undecodable account leaves rows empty and answers
        // 404.
        Rows rows;
        if (identifier) {
            rows =
                must(session.select("SELECT contact_photo, contact_name, identifier, "
                                    "contact_position, contact_email,"
                                    " contact_mobile, contact_phone, country, state, city, address"
                                    " FROM companies WHERE identifier = ?",
                                    {*identifier}),
                     session);
        }
        if (rows.empty())
            return Reply::text(kNoCompany, 404);
        const Row& row = rows[0];
        const QString photo = row.value(0).toString();
        // The keys follow the eleven selected columns in order. "imagen" is then replaced with the
        // placeholder address when the stored photo is empty.
        static const char* keys[] = {"imagen", "nombre",   "idrelvana", "puesto",
                                     "correo", "telmovil", "telfijo",   "pais",
                                     "estado", "ciudad",   "direccion"};
        QJsonObject reply;
        for (int i = 0; i < 11; ++i)
            reply.insert(QLatin1String(keys[i]), row.value(i).toString());
        reply.insert(QStringLiteral("imagen"),
                     photo.isEmpty() ? context.baseUrl + QStringLiteral("/imagenes/foto-perfil.png")
                                     : photo);
        return Reply::json(compactJson(reply));
    });
}

// The lockout is checked before the worker test, so even a correct password is refused during a
// cool-down. A missing worker records a failure and answers wrongPassword, or kWrongWorker when
// that is empty. A match clears the count only when failures were found. A returned reply means
// stop; nothing means the worker is present and may proceed.
std::optional<Reply> Service::throttle(Session& session, const Workstation& ws,
                                       const QString& wrongPassword)
{
    // Only a workstation with recent failures pays for the detailed look.
    std::optional<Lockout::State> lock;
    if (ws.recentFailures > 0) {
        lock = m_lockout.state(session, Lockout::Scope::Worker, ws.subject);
        if (!lock)
            throw DbError{session.lastError()};
        if (lock->remainingMs > 0)
            return Reply::text(Lockout::message(lock->remainingMs));
    }
    if (!ws.worker) {
        m_lockout.recordFailure(Lockout::Scope::Worker, ws.subject);
        return Reply::text(wrongPassword.isEmpty() ? kWrongWorker : wrongPassword);
    }
    if (lock && lock->hasFailures)
        m_lockout.clear(Lockout::Scope::Worker, ws.subject);
    return std::nullopt;
}

std::optional<QByteArray> Service::companyImage(const QString& identifier, const QString& kind)
{
    Session& session = m_store.session();
    const auto rows =
        session.select("SELECT i.png FROM company_images i JOIN companies c ON c.id = i.company_id"
                       " WHERE c.identifier = ? AND i.kind = ?",
                       {identifier, kind});
    // A failed query and a missing image both give nothing.
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front().value(0).toByteArray();
}

void Service::housekeeping()
{
    const qint64 now = nowMs();
    const qint64 day = 24LL * 60 * 60 * 1000;
    const qint64 failuresBefore = now - day;
    // The notice-view cut-off uses the system's local date, not a company zone.
    const QString viewsBefore = QDate::currentDate().addDays(-7).toString(Qt::ISODate);
    const qint64 photosBefore = now - m_settings.photoRetentionDays * day;
    const qint64 recordsBefore = now - m_settings.recordRetentionDays * day;
    const WriteOutcome outcome = m_writer.submit([=](Session& s) {
        int photos = 0;
        int records = 0;
        // && stops at the first failed delete, so later deletes are skipped. Photos go before
        // records so the subquery can still find their records. For example, 30 photo-retention
        // days puts the photo cut-off 2592000000 ms before now.
        const bool ok = s.execute("DELETE FROM auth_failures WHERE at_ms < ?", {failuresBefore}) &&
                        s.execute("DELETE FROM notice_views WHERE day < ?", {viewsBefore}) &&
                        s.execute("DELETE FROM record_photos WHERE record_id IN (SELECT id FROM "
                                  "records WHERE at_ms < ?)",
                                  {photosBefore}, &photos) &&
                        s.execute("DELETE FROM records WHERE at_ms < ?", {recordsBefore}, &records);
        if (!ok)
            return WriteOutcome::failed(s.lastError());
        // The log line is written only when photos or records were removed; failures and views are
        // not counted.
        if (photos > 0 || records > 0)
            logLine(
                QStringLiteral(
                    "housekeeping: removed %1 photos and %2 records past their retention period")
                    .arg(photos)
                    .arg(records));
        return WriteOutcome::done();
    });
    if (outcome.kind == WriteOutcome::Kind::Failed)
        logLine(QStringLiteral("housekeeping failed: %1").arg(outcome.detail));
}

} // namespace server
