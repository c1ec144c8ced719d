/*
 * Carries out the administration commands against the database. Each Admin method validates its
 * input, resolves a company identifier to its row id, then runs parameterised SQL through the
 * store's session and reports failures through the error out-parameter. Secrets supplies the
 * key-check value, worker password tags and the account texts returned for demo companies.
 * setCompanyImage and seedDemo wrap their work in a write transaction and roll back on failure;
 * seedDemo reuses the other methods inside that transaction, with savepoints around worker
 * inserts.
 */
#include "domain.h"

#include "png.h"
#include "service.h"
#include "validation.h"

#include <QDate>
#include <QJsonArray>

namespace server {

namespace {
// Lets callers set the error and return false in one statement.
bool failWith(QString* error, const QString& text)
{
    *error = text;
    return false;
}
} // namespace

bool Admin::checkKey(QString* error)
{
    Session& session = m_store.session();
    const auto rows = session.select("SELECT value FROM meta WHERE key = 'key_check'");
    if (!rows)
        return failWith(error, session.lastError());
    // With no stored value yet, the current key's check value is recorded; every later call
    // compares against it.
    if (rows->empty()) {
        if (!session.execute("INSERT INTO meta (key, value) VALUES ('key_check', ?)",
                             {m_secrets.keyCheck()}))
            return failWith(error, session.lastError());
        return true;
    }
    if (rows->front().value(0).toString() != m_secrets.keyCheck())
        return failWith(
            error,
            QStringLiteral("the secret key does not belong to this database: worker passwords and"
                           " accounts would not match (check --key-file or CHECADOR_HMAC_KEY)"));
    return true;
}

std::optional<qint64> Admin::companyId(const QString& identifier, QString* error)
{
    Session& session = m_store.session();
    const auto rows = session.select("SELECT id FROM companies WHERE identifier = ?", {identifier});
    // A failed query and an unknown identifier both yield nothing; only the error text tells them
    // apart.
    if (!rows) {
        *error = session.lastError();
        return std::nullopt;
    }
    if (rows->empty()) {
        *error = QStringLiteral("no company with the identifier \"%1\"").arg(identifier);
        return std::nullopt;
    }
    return rows->front().value(0).toLongLong();
}

std::optional<qint64> Admin::addCompany(const CompanyInput& in, QString* error)
{
    // Checks run in a fixed order and only the first failure is reported.
    if (!valid::companyIdentifier(in.identifier)) {
        *error = QStringLiteral("the identifier must be 1 to 40 lower-case letters, digits or "
                                "\"-\", starting with a letter or digit");
        return std::nullopt;
    }
    if (!valid::displayName(in.name)) {
        *error = QStringLiteral(
            "the name must be 1 to 80 characters without \"##\", \"**\", \"---\" or line breaks");
        return std::nullopt;
    }
    for (const QString& colour : {in.background, in.button, in.buttonText, in.icons}) {
        if (!valid::colour(colour)) {
            *error =
                QStringLiteral("colours are written as # and six hexadecimal digits, not \"%1\"")
                    .arg(colour);
            return std::nullopt;
        }
    }
    for (const QString& image : {in.loginImage, in.logoImage}) {
        // kStoredImage passes here besides ordinary references; writeImage sets it once a PNG is
        // kept in company_images.
        if (image != kStoredImage && !valid::imageReference(image)) {
            *error = QStringLiteral("an image is \"imagenes/login.png\", \"imagenes/logo.png\", an "
                                    "http(s) address or %1")
                         .arg(kStoredImage);
            return std::nullopt;
        }
    }
    if (!valid::mode(in.mode)) {
        *error = QStringLiteral(
            "the mode is 1 (photo and location), 2 (location), 3 (photo) or 4 (neither)");
        return std::nullopt;
    }
    if (!valid::timeZone(in.timeZone)) {
        *error = QStringLiteral("unknown time zone \"%1\"").arg(in.timeZone);
        return std::nullopt;
    }
    // An empty contact photo is allowed; any other value must pass the image reference check.
    if (!in.photo.isEmpty() && !valid::imageReference(in.photo)) {
        *error = QStringLiteral("the contact photo must be an http(s) address");
        return std::nullopt;
    }
    // size() counts UTF-16 code units, so the minimum is on code units, not on visible characters.
    if (in.password.size() < 8) {
        *error = QStringLiteral("the administrator password needs at least 8 characters");
        return std::nullopt;
    }
    for (const QString& text : {in.contactName, in.position, in.email, in.mobile, in.phone,
                                in.country, in.state, in.city, in.address}) {
        if (text.size() > 200) {
            *error = QStringLiteral("profile texts are at most 200 characters");
            return std::nullopt;
        }
    }
    // Hashing runs only after every check passes, since it is the costly step; an empty result
    // means it failed.
    const QString hash = hashAdminPassword(in.password);
    if (hash.isEmpty()) {
        *error = QStringLiteral("could not hash the password (out of memory?)");
        return std::nullopt;
    }
    Session& session = m_store.session();
    // Colours are stored in upper case, so "#a4de02" is kept as "#A4DE02".
    const auto id = session.insertReturningId(
        "INSERT INTO companies (identifier, name, admin_hash, color_background, color_button, "
        "color_button_text,"
        " color_icons, login_image, logo_image, default_mode, time_zone, contact_name, "
        "contact_position,"
        " contact_email, contact_mobile, contact_phone, country, state, city, address, "
        "contact_photo)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        {in.identifier,
         in.name,
         hash,
         in.background.toUpper(),
         in.button.toUpper(),
         in.buttonText.toUpper(),
         in.icons.toUpper(),
         in.loginImage,
         in.logoImage,
         in.mode,
         in.timeZone,
         in.contactName,
         in.position,
         in.email,
         in.mobile,
         in.phone,
         in.country,
         in.state,
         in.city,
         in.address,
         in.photo});
    // A duplicate identifier is recognised only from the database's error text mentioning UNIQUE
    // or duplicate; any other failure is passed on unchanged.
    if (!id) {
        *error =
            session.lastError().contains(QLatin1String("UNIQUE"), Qt::CaseInsensitive) ||
                    session.lastError().contains(QLatin1String("duplicate"), Qt::CaseInsensitive)
                ? QStringLiteral("a company with the identifier \"%1\" already exists")
                      .arg(in.identifier)
                : session.lastError();
    }
    return id;
}

// Opens no transaction of its own; setCompanyImage and seedDemo call it inside one so the delete,
// insert and update land together.
bool Admin::writeImage(const QString& company, const QString& kind, const QByteArray& bytes,
                       QString* error)
{
    if (kind != QLatin1String("login") && kind != QLatin1String("logo"))
        return failWith(error, QStringLiteral("the image kind is \"login\" or \"logo\""));
    QString reason;
    // The limit is 2,097,152 bytes, checked before the PNG is parsed, so oversized input is never
    // inspected.
    if (bytes.size() > 2 * 1024 * 1024 || !png::isValid(bytes, &reason))
        return failWith(
            error,
            QStringLiteral("the image must be a PNG file of at most 2 MiB (%1)").arg(reason));
    const auto id = companyId(company, error);
    if (!id)
        return false;
    Session& session = m_store.session();
    // Delete then insert replaces an earlier image of the same kind; the && chain stops at the
    // first failing statement. The matching image column is then set to kStoredImage.
    const bool ok =
        session.execute("DELETE FROM company_images WHERE company_id = ? AND kind = ?",
                        {*id, kind}) &&
        session.execute("INSERT INTO company_images (company_id, kind, png) VALUES (?, ?, ?)",
                        {*id, kind, bytes}) &&
        (kind == QLatin1String("login")
             ? session.execute("UPDATE companies SET login_image = ? WHERE id = ?",
                               {kStoredImage, *id})
             : session.execute("UPDATE companies SET logo_image = ? WHERE id = ?",
                               {kStoredImage, *id}));
    if (!ok)
        *error = session.lastError();
    return ok;
}

bool Admin::setCompanyImage(const QString& company, const QString& kind, const QByteArray& bytes,
                            QString* error)
{
    Session& session = m_store.session();
    if (!session.beginWrite())
        return failWith(error, session.lastError());
    if (!writeImage(company, kind, bytes, error) || !session.commit()) {
        // When only the commit failed, error is still empty and takes the session's message before
        // the rollback.
        if (error->isEmpty())
            *error = session.lastError();
        session.rollback();
        return false;
    }
    return true;
}

std::optional<qint64> Admin::addBranch(const BranchInput& in, QString* error)
{
    if (!valid::displayName(in.name)) {
        *error = QStringLiteral("the branch name must be 1 to 80 characters without \"##\", "
                                "\"**\", \"---\" or line breaks");
        return std::nullopt;
    }
    if (!valid::mode(in.mode)) {
        *error = QStringLiteral(
            "the mode is 1 (photo and location), 2 (location), 3 (photo) or 4 (neither)");
        return std::nullopt;
    }
    // Only the address length is limited; an empty address is accepted.
    if (in.address.size() > 200) {
        *error = QStringLiteral("the address is at most 200 characters");
        return std::nullopt;
    }
    const auto company = companyId(in.company, error);
    if (!company)
        return std::nullopt;
    Session& session = m_store.session();
    const auto id = session.insertReturningId(
        "INSERT INTO branches (company_id, name, mode, address) VALUES (?, ?, ?, ?) RETURNING id",
        {*company, in.name, in.mode, in.address});
    if (!id)
        *error = session.lastError();
    return id;
}

std::optional<qint64> Admin::addWorker(const WorkerInput& in, QString* error)
{
    if (!valid::displayName(in.name)) {
        *error = QStringLiteral("the worker name must be 1 to 80 characters without \"##\", "
                                "\"**\", \"---\" or line breaks");
        return std::nullopt;
    }
    if (!valid::clockTime(in.entry) || !valid::clockTime(in.exit)) {
        *error = QStringLiteral("entry and exit times are written HH:mm (24-hour clock)");
        return std::nullopt;
    }
    // The 4 to 128 limit counts UTF-16 code units.
    if (in.password.size() < 4 || in.password.size() > 128) {
        *error = QStringLiteral("a worker password has 4 to 128 characters");
        return std::nullopt;
    }
    if (in.position.size() > 200 || in.email.size() > 200) {
        *error = QStringLiteral("position and e-mail are at most 200 characters");
        return std::nullopt;
    }
    const auto company = companyId(in.company, error);
    if (!company)
        return std::nullopt;
    Session& session = m_store.session();
    // The tag is keyed with the company identifier, so the same password in two companies gives
    // two different tags.
    const auto id =
        session.insertReturningId("INSERT INTO workers (company_id, name, password_tag, "
                                  "expected_entry, expected_exit, position, email)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
                                  {*company, in.name, m_secrets.workerTag(in.company, in.password),
                                   in.entry, in.exit, in.position, in.email});
    if (!id) {
        // Workers sign in with the password alone, so two workers of one company cannot share one.
        *error =
            session.lastError().contains(QLatin1String("UNIQUE"), Qt::CaseInsensitive) ||
                    session.lastError().contains(QLatin1String("duplicate"), Qt::CaseInsensitive)
                ? QStringLiteral(
                      "another worker of this company already has this password; choose another")
                : session.lastError();
    }
    return id;
}

bool Admin::removeWorker(const QString& company, qint64 workerId, QString* error)
{
    const auto id = companyId(company, error);
    if (!id)
        return false;
    Session& session = m_store.session();
    int removed = 0;
    // Filtering by company too means an id from another company deletes nothing and is reported as
    // not found.
    if (!session.execute("DELETE FROM workers WHERE id = ? AND company_id = ?", {workerId, *id},
                         &removed))
        return failWith(error, session.lastError());
    if (removed == 0)
        return failWith(error,
                        QStringLiteral("the company has no worker with id %1").arg(workerId));
    return true;
}

std::optional<qint64> Admin::addNotice(const NoticeInput& in, QString* error)
{
    if (in.title.trimmed().isEmpty() || in.title.size() > 120) {
        *error = QStringLiteral("the title has 1 to 120 characters");
        return std::nullopt;
    }
    if (!valid::colour(in.titleColour) || !valid::colour(in.titleBackground)) {
        *error = QStringLiteral("colours are written as # and six hexadecimal digits");
        return std::nullopt;
    }
    if (in.html.size() > 64 * 1024) {
        *error = QStringLiteral("the message is at most 64 KiB of HTML");
        return std::nullopt;
    }
    // The comparison is textual, which follows calendar order for zero-padded yyyy-MM-dd days.
    if (!valid::day(in.from) || !valid::day(in.until) || in.until < in.from) {
        *error = QStringLiteral(
            "--from and --until are days (yyyy-MM-dd), the first not after the second");
        return std::nullopt;
    }
    const auto company = companyId(in.company, error);
    if (!company)
        return std::nullopt;
    Session& session = m_store.session();
    // A null variant of type qint64 is bound as SQL NULL when no branch is given.
    QVariant branch = QVariant(QMetaType::fromType<qint64>());
    if (!in.branchId.isEmpty()) {
        // The branch must belong to the same company; a failed query gets the same message as a
        // missing branch.
        const auto rows = session.select("SELECT id FROM branches WHERE id = ? AND company_id = ?",
                                         {in.branchId.toLongLong(), *company});
        if (!rows || rows->empty()) {
            *error = QStringLiteral("the company has no branch with id %1").arg(in.branchId);
            return std::nullopt;
        }
        branch = rows->front().value(0);
    }
    const auto id =
        session.insertReturningId("INSERT INTO notices (company_id, branch_id, title, title_color, "
                                  "title_background, message_html, starts_on, ends_on)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                                  {*company, branch, in.title, in.titleColour.toUpper(),
                                   in.titleBackground.toUpper(), in.html, in.from, in.until});
    if (!id)
        *error = session.lastError();
    return id;
}

std::optional<Rows> Admin::companies()
{
    // Branch and worker counts come from correlated subqueries, so a company with neither shows 0
    // for both.
    return m_store.session().select("SELECT c.identifier, c.name, c.default_mode, c.time_zone,"
                                    " (SELECT COUNT(*) FROM branches b WHERE b.company_id = c.id),"
                                    " (SELECT COUNT(*) FROM workers w WHERE w.company_id = c.id)"
                                    " FROM companies c ORDER BY c.identifier");
}

std::optional<Rows> Admin::branches(const QString& company, QString* error)
{
    // Resolving the identifier first turns an unknown company into an error instead of an empty
    // list.
    const auto id = companyId(company, error);
    if (!id)
        return std::nullopt;
    return m_store.session().select(
        "SELECT id, name, mode, address FROM branches WHERE company_id = ? ORDER BY id", {*id});
}

std::optional<Rows> Admin::workers(const QString& company, QString* error)
{
    const auto id = companyId(company, error);
    if (!id)
        return std::nullopt;
    return m_store.session().select("SELECT id, name, expected_entry, expected_exit, position, "
                                    "email FROM workers WHERE company_id = ? ORDER BY id",
                                    {*id});
}

std::optional<Rows> Admin::notices(const QString& company, QString* error)
{
    const auto id = companyId(company, error);
    if (!id)
        return std::nullopt;
    return m_store.session().select("SELECT id, title, starts_on, ends_on, branch_id FROM notices "
                                    "WHERE company_id = ? ORDER BY id",
                                    {*id});
}

std::optional<QJsonObject> Admin::seedDemo(QString* error)
{
    Session& session = m_store.session();
    // Everything below runs in one write transaction, so a failure leaves the database as it was
    // before the call.
    if (!session.beginWrite()) {
        *error = session.lastError();
        return std::nullopt;
    }
    // Records the reason, rolls back and yields nothing, so each failure path is a single return.
    auto abort = [&](const QString& why) -> std::optional<QJsonObject> {
        *error = why;
        session.rollback();
        return std::nullopt;
    };
    // Deleting both demo companies first makes the seed repeatable; otherwise addCompany would
    // fail on duplicate identifiers.
    if (!session.execute(
            "DELETE FROM companies WHERE identifier IN ('demo', 'demo-sin-sucursales')"))
        return abort(session.lastError());

    QJsonArray companies;
    QJsonArray workers;

    CompanyInput demo;
    demo.identifier = QStringLiteral("demo");
    demo.name = QStringLiteral("Demostración, S.A. de C.V.");
    // Administrator passwords are new on each run and appear only in the returned JSON; the
    // database keeps only their Argon2id hashes.
    demo.password = randomPassword(12);
    demo.loginImage = kStoredImage;
    demo.logoImage = kStoredImage;
    demo.mode = QStringLiteral("1");
    demo.contactName = QStringLiteral("Laura Méndez Ortega");
    demo.position = QStringLiteral("Gerente de Recursos Humanos");
    demo.email = QStringLiteral("rh@demo.example");
    demo.mobile = QStringLiteral("+52 55 1234 5678");
    demo.phone = QStringLiteral("+52 55 8765 4321");
    demo.country = QStringLiteral("México");
    demo.state = QStringLiteral("Ciudad de México");
    demo.city = QStringLiteral("Ciudad de México");
    demo.address = QStringLiteral("Av. Paseo de la Reforma 100, Juárez");

    CompanyInput plain;
    plain.identifier = QStringLiteral("demo-sin-sucursales");
    plain.name = QStringLiteral("Taller Sin Sucursales");
    plain.password = randomPassword(12);
    plain.background = QStringLiteral("#1E5631");
    plain.button = QStringLiteral("#A4DE02");
    plain.buttonText = QStringLiteral("#0B2E13");
    plain.icons = QStringLiteral("#FFFFFF");
    plain.mode = QStringLiteral("1");
    plain.contactName = QStringLiteral("Óscar Núñez");
    plain.position = QStringLiteral("Encargado");
    plain.email = QStringLiteral("taller@demo.example");
    plain.country = QStringLiteral("México");
    plain.state = QStringLiteral("Jalisco");
    plain.city = QStringLiteral("Guadalajara");
    plain.address = QStringLiteral("Calle Independencia 45");

    // The account text is made with accountFor, the same derivation identifierOfAccount checks
    // against.
    for (const CompanyInput* company : {&demo, &plain}) {
        if (!addCompany(*company, error))
            return abort(*error);
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), company->identifier);
        entry.insert(QStringLiteral("password"), company->password);
        entry.insert(QStringLiteral("account"), m_secrets.accountFor(company->identifier));
        companies.append(entry);
    }
    // The images need the company row, so they are written after addCompany and inside the same
    // transaction.
    if (!writeImage(demo.identifier, QStringLiteral("login"),
                    png::demoLoginImage(0x033f75, 0xf2a900), error) ||
        !writeImage(demo.identifier, QStringLiteral("logo"), png::demoLogo(0x033f75, 0xffffff),
                    error))
        return abort(*error);

    // One branch for each mode from 1 to 4; the last has no address.
    const BranchInput branches[] = {
        {demo.identifier, QStringLiteral("Matriz"), QStringLiteral("1"),
         QStringLiteral("Av. Paseo de la Reforma 100, Ciudad de México")},
        {demo.identifier, QStringLiteral("Norte"), QStringLiteral("2"),
         QStringLiteral("Av. Insurgentes Norte 1500, Ciudad de México")},
        {demo.identifier, QStringLiteral("Sur"), QStringLiteral("3"),
         QStringLiteral("Calzada de Tlalpan 3000, Ciudad de México")},
        {demo.identifier, QStringLiteral("Almacén"), QStringLiteral("4"), QString()},
    };
    for (const BranchInput& branch : branches) {
        if (!addBranch(branch, error))
            return abort(*error);
    }

    const std::pair<const CompanyInput*, QString> people[] = {
        {&demo, QStringLiteral("Ana López")},      {&demo, QStringLiteral("Bruno Díaz")},
        {&demo, QStringLiteral("Carmen Ruiz")},    {&plain, QStringLiteral("Diego Herrera")},
        {&plain, QStringLiteral("Elena Márquez")},
    };
    for (const auto& [company, name] : people) {
        WorkerInput worker;
        worker.company = company->identifier;
        worker.name = name;
        worker.position = QStringLiteral("Operativo");
        std::optional<qint64> id;
        // Six random digits rarely repeat within a company; when they do, draw again.
        for (int attempt = 0; attempt < 20 && !id; ++attempt) {
            worker.password = randomPassword(6, true);
            session.executeRaw(QStringLiteral("SAVEPOINT worker"));
            id = addWorker(worker, error);
            // The results of the savepoint statements are not checked; a failed insert is judged
            // by id alone.
            session.executeRaw(id ? QStringLiteral("RELEASE SAVEPOINT worker")
                                  : QStringLiteral("ROLLBACK TO SAVEPOINT worker"));
        }
        if (!id)
            return abort(*error);
        QJsonObject entry;
        entry.insert(QStringLiteral("company"), company->identifier);
        entry.insert(QStringLiteral("name"), name);
        entry.insert(QStringLiteral("password"), worker.password);
        workers.append(entry);
    }

    // today holds yesterday's date and later a date one year ahead, so both notices are in effect
    // once the seed finishes.
    const QString today = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    const QString later = QDate::currentDate().addYears(1).toString(Qt::ISODate);
    // An empty branch id stores each notice with a NULL branch.
    const NoticeInput notices[] = {
        {demo.identifier, QString(), QStringLiteral("Aviso de la empresa"),
         QStringLiteral("#FFFFFF"), QStringLiteral("#033F75"),
         QStringLiteral("<p>Bienvenido a <b>Demostración</b>.</p><p>Recuerda:</p><ul><li>Registra "
                        "tu entrada al llegar.</li>"
                        "<li>Registra tu salida al irte.</li></ul>"),
         today, later},
        {plain.identifier, QString(), QStringLiteral("Aviso del taller"), QStringLiteral("#0B2E13"),
         QStringLiteral("#A4DE02"),
         QStringLiteral("<p>El <b>viernes</b> el taller cierra a las 15:00.</p>"), today, later},
    };
    for (const NoticeInput& notice : notices) {
        if (!addNotice(notice, error))
            return abort(*error);
    }
    // The JSON with passwords is built only after the commit succeeds.
    if (!session.commit())
        return abort(session.lastError());

    QJsonObject result;
    result.insert(QStringLiteral("companies"), companies);
    result.insert(QStringLiteral("workers"), workers);
    return result;
}

} // namespace server
