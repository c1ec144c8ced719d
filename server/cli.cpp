/*
 * Implements the checador-server command line, with one named command per administrative task plus
 * serve. runCommandLine takes the command name from the first argument and builds a parser holding
 * the shared --db and --key-file options and the command's own options. It then opens the Context
 * (store and secret key) and only then runs the command. Each command reaches the data through an
 * Admin built on the context's store and secrets; serve instead wires a Writer and a Service into
 * runHttpServer. Normal output goes one flushed line at a time to standard output, and errors go
 * through fail to standard error with exit status 1.
 */
#include "cli.h"

#include "crypto.h"
#include "domain.h"
#include "httpserver.h"
#include "log.h"
#include "service.h"
#include "store.h"
#include "writer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

namespace server {

namespace {

// Writes UTF-8 bytes straight to stdout and flushes after every line, so a process reading through
// a pipe sees each line, such as the "listening on" line, as soon as it is written.
void out(const QString& text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Returns 1 so a command can end with `return fail(...)` and hand the exit status back up to
// runCommandLine.
int fail(const QString& text)
{
    const QByteArray bytes =
        (QStringLiteral("checador-server: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return 1;
}

// An environment variable that is set but empty counts as unset and falls through to the per-user
// data directory.
QString defaultDatabase()
{
    const QString fromEnvironment = qEnvironmentVariable("CHECADOR_DB");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/checador-server/checador.db");
}

// The order is $CHECADOR_KEY_FILE, then "<sqlite file>.key" beside an SQLite store, then a file in
// the per-user configuration directory for any other dialect.
QString defaultKeyFile(const StoreLocation& location)
{
    const QString fromEnvironment = qEnvironmentVariable("CHECADOR_KEY_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (location.dialect == Dialect::Sqlite)
        return location.sqlitePath + QStringLiteral(".key");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/checador-server/hmac.key");
}

// What every command shares: where the data is and the key that goes with it.
struct Context {
    // Created only in openContext; commands dereference it without checking.
    std::unique_ptr<Store> store;
    // Empty until Secrets::load succeeds; commands dereference it, so they run only after
    // openContext has returned true.
    std::optional<Secrets> secrets;
};

// summary feeds both the usage list and the command's own --help. options adds the command's
// options to a fresh parser before parsing. run returns the process exit status.
struct Command {
    QString summary;
    std::function<void(QCommandLineParser&)> options;
    std::function<int(QCommandLineParser&, Context&)> run;
};

// Added to every command's parser by runCommandLine, together with keyOption, so every command
// accepts both.
const QCommandLineOption dbOption(
    QStringLiteral("db"),
    QStringLiteral("The store: an SQLite file or a postgresql:// connection string "
                   "(default: $CHECADOR_DB, else ~/.local/share/checador-server/checador.db)."),
    QStringLiteral("STORE"));
const QCommandLineOption
    keyOption(QStringLiteral("key-file"),
              QStringLiteral("File with the service's secret key, created when missing (default: "
                             "$CHECADOR_KEY_FILE, else STORE.key beside an SQLite file). "
                             "$CHECADOR_HMAC_KEY, when set, is used instead."),
              QStringLiteral("FILE"));

// Steps run in a fixed order: parse the location, open the store, load the key, then let
// Admin::checkKey have the last word. The first failure stops the chain with its message in
// *error. The context may then be only partly filled, but runCommandLine never runs a command in
// that case.
bool openContext(QCommandLineParser& parser, Context& context, QString* error)
{
    const QString text = parser.isSet(dbOption) ? parser.value(dbOption) : defaultDatabase();
    const auto location = StoreLocation::parse(text, error);
    if (!location)
        return false;
    // Creates the SQLite file's parent directory first, because SQLite does not create missing
    // directories when it creates a new database file.
    if (location->dialect == Dialect::Sqlite)
        QDir().mkpath(QFileInfo(location->sqlitePath).absolutePath());
    context.store = std::make_unique<Store>(*location);
    if (!context.store->open(error))
        return false;
    const QString keyFile =
        parser.isSet(keyOption) ? parser.value(keyOption) : defaultKeyFile(*location);
    context.secrets = Secrets::load(keyFile, true, error);
    if (!context.secrets)
        return false;
    Admin admin(*context.store, *context.secrets);
    return admin.checkKey(error);
}

// Reads one line. std::nullopt is returned only when nothing can be read at all, as at immediate
// end of input; an empty line gives an empty password. A trailing '\r' from CRLF input is dropped
// so it does not become part of the password.
std::optional<QString> passwordFromStdin()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// Prints the header and then one tab-separated line per row. A null cell prints "-" so each line
// still has one cell per column.
void printRows(const QStringList& header, const Rows& rows)
{
    out(header.join(QLatin1Char('\t')));
    for (const Row& row : rows) {
        QStringList cells;
        for (const QVariant& value : row)
            cells << (value.isNull() ? QStringLiteral("-") : value.toString());
        out(cells.join(QLatin1Char('\t')));
    }
}

bool parseListen(const QString& text, QString* host, int* port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    *host = text.left(colon);
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
        *host = host->mid(1, host->size() - 2);
    bool ok = false;
    *port = text.mid(colon + 1).toInt(&ok);
    return ok && *port >= 0 && *port <= 65535 && !host->isEmpty();
}

// The fallback is appended to the help text, and for options that take a value it also becomes the
// parser's default. parser.value() then returns it when the option is not typed, although isSet()
// stays false, so need() would still report such an option as missing.
QCommandLineOption opt(const char* name, const char* help, const char* value = nullptr,
                       const QString& fallback = {})
{
    QString description = QString::fromUtf8(help);
    if (!fallback.isEmpty())
        description += QStringLiteral(" Default: %1.").arg(fallback);
    QCommandLineOption option(QString::fromLatin1(name), description);
    if (value) {
        option.setValueName(QString::fromLatin1(value));
        if (!fallback.isEmpty())
            option.setDefaultValue(fallback);
    }
    return option;
}

// Gives an empty string for an option that was not typed and has no default.
QString value(QCommandLineParser& parser, const char* name)
{
    return parser.value(QString::fromLatin1(name));
}

// Stops at the first option that was not typed on the command line, and reports it as "--name is
// required".
bool need(QCommandLineParser& parser, std::initializer_list<const char*> names, QString* error)
{
    for (const char* name : names) {
        if (!parser.isSet(QString::fromLatin1(name))) {
            *error = QStringLiteral("--%1 is required").arg(QLatin1String(name));
            return false;
        }
    }
    return true;
}

// The bounds are inclusive. An untyped option without a default gives empty text, which fails to
// parse and reports the range. For example, "--threads 1" against 2..1024 sets "--threads takes a
// number from 2 to 1024". Each failure overwrites *error.
std::optional<qint64> number(QCommandLineParser& parser, const char* name, qint64 min, qint64 max,
                             QString* error)
{
    bool ok = false;
    const qint64 n = value(parser, name).toLongLong(&ok);
    if (!ok || n < min || n > max) {
        *error = QStringLiteral("--%1 takes a number from %2 to %3")
                     .arg(QLatin1String(name))
                     .arg(min)
                     .arg(max);
        return std::nullopt;
    }
    return n;
}

// A listing of one company's branches, workers or notices: the same command three times.
using CompanyListing = std::optional<Rows> (Admin::*)(const QString&, QString*);

// Builds a command whose only option is --company. It calls the given Admin member through the
// pointer and prints the rows under the given headers; the headers must match the member's column
// order.
Command companyListing(const QString& summary, CompanyListing list, const QStringList& headers)
{
    return {summary,
            [](QCommandLineParser& p) { p.addOption(opt("company", "Company identifier.", "ID")); },
            [list, headers](QCommandLineParser& p, Context& context) {
                QString error;
                if (!need(p, {"company"}, &error))
                    return fail(error);
                Admin admin(*context.store, *context.secrets);
                const auto rows = (admin.*list)(value(p, "company"), &error);
                if (!rows)
                    return fail(error);
                printRows(headers, *rows);
                return 0;
            }};
}

// The map is ordered by name, so printUsage lists the commands alphabetically.
std::map<QString, Command> commands()
{
    std::map<QString, Command> all;

    // Creating or upgrading the store and key happens in openContext before any command runs; this
    // command only reports the result.
    all[QStringLiteral("init")] = {
        QStringLiteral("Creates (or upgrades) the store and the secret key."),
        [](QCommandLineParser&) {},
        [](QCommandLineParser&, Context& context) {
            out(QStringLiteral("store ready: %1 (schema version %2)")
                    .arg(context.store->location().describe())
                    .arg(context.store->schemaVersion()));
            return 0;
        }};

    all[QStringLiteral("add-company")] = {
        QStringLiteral(
            "Adds a company; prints its administrator password and the account the kiosk keeps."),
        [](QCommandLineParser& p) {
            p.addOptions(
                {opt("id", "Company identifier typed at the kiosk (lower-case letters, digits, -).",
                     "ID"),
                 opt("name", "Company name.", "NAME"),
                 opt("password-stdin", "Read the administrator password from standard input "
                                       "instead of generating one."),
                 opt("mode",
                     "Registration mode when the company has no branches: 1 photo+location, 2 "
                     "location, 3 photo, 4 neither.",
                     "MODE", QStringLiteral("1")),
                 opt("time-zone", "IANA time zone of the company's clocks.", "ZONE",
                     QStringLiteral("America/Mexico_City")),
                 opt("colors",
                     "Background, button, button text and icon colours, comma-separated (#RRGGBB).",
                     "LIST", QStringLiteral("#033F75,#F2A900,#FFFFFF,#FFFFFF")),
                 opt("login-image",
                     "Login image: imagenes/login.png (the kiosk's own) or an http(s) address.",
                     "REF", QStringLiteral("imagenes/login.png")),
                 opt("logo-image",
                     "Logo: imagenes/logo.png (the kiosk's own) or an http(s) address.", "REF",
                     QStringLiteral("imagenes/logo.png")),
                 opt("contact-name", "Profile: contact name.", "TEXT"),
                 opt("position", "Profile: position.", "TEXT"),
                 opt("email", "Profile: e-mail.", "TEXT"),
                 opt("mobile", "Profile: mobile telephone.", "TEXT"),
                 opt("phone", "Profile: fixed telephone.", "TEXT"),
                 opt("country", "Profile: country.", "TEXT"),
                 opt("state", "Profile: state.", "TEXT"), opt("city", "Profile: city.", "TEXT"),
                 opt("address", "Profile: address.", "TEXT"),
                 opt("photo", "Profile: photo address (http/https).", "URL")});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            if (!need(p, {"id", "name"}, &error))
                return fail(error);
            CompanyInput in;
            in.identifier = value(p, "id");
            in.name = value(p, "name");
            // The default list already has four entries. Any other count is refused before
            // anything is stored, and each entry is trimmed so "#033F75, #F2A900, ..." also works.
            const QStringList colours = value(p, "colors").split(QLatin1Char(','));
            if (colours.size() != 4)
                return fail(QStringLiteral("--colors takes four colours"));
            in.background = colours[0].trimmed();
            in.button = colours[1].trimmed();
            in.buttonText = colours[2].trimmed();
            in.icons = colours[3].trimmed();
            in.mode = value(p, "mode");
            in.timeZone = value(p, "time-zone");
            in.loginImage = value(p, "login-image");
            in.logoImage = value(p, "logo-image");
            in.contactName = value(p, "contact-name");
            in.position = value(p, "position");
            in.email = value(p, "email");
            in.mobile = value(p, "mobile");
            in.phone = value(p, "phone");
            in.country = value(p, "country");
            in.state = value(p, "state");
            in.city = value(p, "city");
            in.address = value(p, "address");
            in.photo = value(p, "photo");
            // A generated password is 14 characters long and is printed once after the company is
            // stored. A password read from standard input is never echoed.
            const bool generated = !p.isSet(QStringLiteral("password-stdin"));
            if (generated) {
                in.password = randomPassword(14);
            } else {
                const auto typed = passwordFromStdin();
                if (!typed)
                    return fail(QStringLiteral("no password on standard input"));
                in.password = *typed;
            }
            if (!Admin(*context.store, *context.secrets).addCompany(in, &error))
                return fail(error);
            out(QStringLiteral("company: %1").arg(in.identifier));
            // The account text is derived from the identifier by the secrets, not read from the
            // store.
            out(QStringLiteral("account: %1").arg(context.secrets->accountFor(in.identifier)));
            if (generated)
                out(QStringLiteral("administrator password: %1").arg(in.password));
            return 0;
        }};

    // Reads at most 3,145,728 bytes (3 MiB) of the file and passes them on as they are. Checking
    // the kind and the image is left to Admin::setCompanyImage.
    all[QStringLiteral("set-company-image")] = {
        QStringLiteral("Stores a PNG as a company's login image or logo, served by this service."),
        [](QCommandLineParser& p) {
            p.addOptions({opt("company", "Company identifier.", "ID"),
                          opt("kind", "login or logo.", "KIND"),
                          opt("file", "The PNG file.", "FILE")});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            if (!need(p, {"company", "kind", "file"}, &error))
                return fail(error);
            QFile file(value(p, "file"));
            if (!file.open(QIODevice::ReadOnly))
                return fail(
                    QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            if (!Admin(*context.store, *context.secrets)
                     .setCompanyImage(value(p, "company"), value(p, "kind"),
                                      file.read(3 * 1024 * 1024), &error))
                return fail(error);
            out(QStringLiteral("image stored"));
            return 0;
        }};

    all[QStringLiteral("list-companies")] = {
        QStringLiteral("Lists the companies."), [](QCommandLineParser&) {},
        [](QCommandLineParser&, Context& context) {
            // companies() has no error out-parameter, so a failure is described by the store
            // session's last error.
            const auto rows = Admin(*context.store, *context.secrets).companies();
            if (!rows)
                return fail(context.store->session().lastError());
            Rows withAccounts;
            // Each row is copied and the derived account is inserted at column 1, right after the
            // identifier, to match the header order below.
            for (Row row : *rows) {
                row.insert(1, context.secrets->accountFor(row.value(0).toString()));
                withAccounts.push_back(row);
            }
            printRows({QStringLiteral("id"), QStringLiteral("account"), QStringLiteral("name"),
                       QStringLiteral("mode"), QStringLiteral("time zone"),
                       QStringLiteral("branches"), QStringLiteral("workers")},
                      withAccounts);
            return 0;
        }};

    // Unlike add-company's mode, this mode has no default and is required. An untyped address
    // reaches addBranch as an empty string.
    all[QStringLiteral("add-branch")] = {
        QStringLiteral("Adds a branch to a company."),
        [](QCommandLineParser& p) {
            p.addOptions(
                {opt("company", "Company identifier.", "ID"), opt("name", "Branch name.", "NAME"),
                 opt("mode", "Registration mode: 1 photo+location, 2 location, 3 photo, 4 neither.",
                     "MODE"),
                 opt("address", "Branch address, shown in the history.", "TEXT")});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            if (!need(p, {"company", "name", "mode"}, &error))
                return fail(error);
            const auto id = Admin(*context.store, *context.secrets)
                                .addBranch({value(p, "company"), value(p, "name"), value(p, "mode"),
                                            value(p, "address")},
                                           &error);
            if (!id)
                return fail(error);
            out(QStringLiteral("branch id: %1").arg(*id));
            return 0;
        }};

    all[QStringLiteral("list-branches")] =
        companyListing(QStringLiteral("Lists a company's branches."), &Admin::branches,
                       {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("mode"),
                        QStringLiteral("address")});

    all[QStringLiteral("add-worker")] = {
        QStringLiteral(
            "Adds a worker; prints the worker password unless it is read from standard input."),
        [](QCommandLineParser& p) {
            p.addOptions(
                {opt("company", "Company identifier.", "ID"), opt("name", "Worker name.", "NAME"),
                 opt("password-stdin",
                     "Read the worker password from standard input instead of generating one."),
                 opt("entry", "Expected entry time, HH:mm.", "TIME", QStringLiteral("09:00")),
                 opt("exit", "Expected exit time, HH:mm.", "TIME", QStringLiteral("18:00")),
                 opt("position", "Position.", "TEXT"), opt("email", "E-mail.", "TEXT")});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            if (!need(p, {"company", "name"}, &error))
                return fail(error);
            // The fields follow WorkerInput's declared order. The password is left empty here and
            // filled in below, once per attempt.
            WorkerInput in{value(p, "company"), value(p, "name"), QString(),
                           value(p, "entry"),   value(p, "exit"), value(p, "position"),
                           value(p, "email")};
            const bool generated = !p.isSet(QStringLiteral("password-stdin"));
            std::optional<qint64> id;
            if (generated) {
                // Up to 20 generated six-character passwords are tried. Only the "already has this
                // password" error leads to another try; any other error stops at once. If all 20
                // attempts collide, the last error is reported.
                for (int attempt = 0; attempt < 20 && !id; ++attempt) {
                    in.password = randomPassword(6, true);
                    id = Admin(*context.store, *context.secrets).addWorker(in, &error);
                    if (!id && !error.contains(QLatin1String("already has this password")))
                        break;
                }
            } else {
                const auto typed = passwordFromStdin();
                if (!typed)
                    return fail(QStringLiteral("no password on standard input"));
                in.password = *typed;
                // A typed password gets a single attempt, so a collision is reported as it is.
                id = Admin(*context.store, *context.secrets).addWorker(in, &error);
            }
            if (!id)
                return fail(error);
            out(QStringLiteral("worker id: %1").arg(*id));
            if (generated)
                out(QStringLiteral("worker password: %1").arg(in.password));
            return 0;
        }};

    all[QStringLiteral("remove-worker")] = {
        QStringLiteral("Removes a worker and the worker's records."),
        [](QCommandLineParser& p) {
            p.addOptions({opt("company", "Company identifier.", "ID"),
                          opt("worker", "Worker id (see list-workers).", "ID")});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            if (!need(p, {"company", "worker"}, &error))
                return fail(error);
            // Worker identifiers start at 1. A bad number and a failed removal both end in
            // fail(error) through the same condition.
            const auto id = number(p, "worker", 1, std::numeric_limits<qint64>::max(), &error);
            if (!id || !Admin(*context.store, *context.secrets)
                            .removeWorker(value(p, "company"), *id, &error))
                return fail(error);
            out(QStringLiteral("worker removed"));
            return 0;
        }};

    all[QStringLiteral("list-workers")] = companyListing(
        QStringLiteral("Lists a company's workers (never their passwords)."), &Admin::workers,
        {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("entry"),
         QStringLiteral("exit"), QStringLiteral("position"), QStringLiteral("email")});

    all[QStringLiteral("add-notice")] = {
        QStringLiteral(
            "Adds a notice shown to workers after they register (at most once a day each)."),
        [](QCommandLineParser& p) {
            p.addOptions(
                {opt("company", "Company identifier.", "ID"), opt("title", "Title.", "TEXT"),
                 opt("message", "Message, in HTML.", "HTML"),
                 opt("message-file", "Read the HTML message from a file.", "FILE"),
                 opt("from", "First day shown, yyyy-MM-dd (default today).", "DAY"),
                 opt("until", "Last day shown, yyyy-MM-dd (default 30 days on).", "DAY"),
                 opt("branch", "Only for workers registering at this branch id.", "ID"),
                 opt("title-color", "Title text colour.", "#RRGGBB", QStringLiteral("#FFFFFF")),
                 opt("title-background", "Title band colour.", "#RRGGBB",
                     QStringLiteral("#033F75"))});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            if (!need(p, {"company", "title"}, &error))
                return fail(error);
            // When both --message and --message-file are given, the file wins.
            QString html = value(p, "message");
            if (p.isSet(QStringLiteral("message-file"))) {
                QFile file(value(p, "message-file"));
                if (!file.open(QIODevice::ReadOnly))
                    return fail(QStringLiteral("cannot read %1: %2")
                                    .arg(file.fileName(), file.errorString()));
                // Reading 65,537 bytes rather than 65,536 means a file longer than 64 KiB still
                // reaches addNotice longer than 64 KiB, instead of being cut to exactly that size.
                html = QString::fromUtf8(file.read(64 * 1024 + 1));
            }
            // The defaults are today and today plus 30 days, both as ISO yyyy-MM-dd text. Typed
            // dates pass through unchecked here. An untyped --branch gives an empty branch.
            const QDate today = QDate::currentDate();
            NoticeInput in{
                value(p, "company"),
                value(p, "branch"),
                value(p, "title"),
                value(p, "title-color"),
                value(p, "title-background"),
                html,
                p.isSet(QStringLiteral("from")) ? value(p, "from") : today.toString(Qt::ISODate),
                p.isSet(QStringLiteral("until")) ? value(p, "until")
                                                 : today.addDays(30).toString(Qt::ISODate)};
            const auto id = Admin(*context.store, *context.secrets).addNotice(in, &error);
            if (!id)
                return fail(error);
            out(QStringLiteral("notice id: %1").arg(*id));
            return 0;
        }};

    all[QStringLiteral("list-notices")] =
        companyListing(QStringLiteral("Lists a company's notices."), &Admin::notices,
                       {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("from"),
                        QStringLiteral("until"), QStringLiteral("branch")});

    all[QStringLiteral("seed-demo")] = {
        QStringLiteral("Creates the demo companies \"demo\" (four branches, one per mode) and "
                       "\"demo-sin-sucursales\" "
                       "(no branches), with workers and notices, replacing earlier ones; prints "
                       "their passwords."),
        [](QCommandLineParser& p) {
            p.addOption(opt(
                "out", "Also write the credentials as JSON to this file (owner-only permissions).",
                "FILE"));
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            const auto credentials = Admin(*context.store, *context.secrets).seedDemo(&error);
            if (!credentials)
                return fail(error);
            // Reads the fields seedDemo puts in its JSON: "companies" entries with id, password
            // and account, and "workers" entries with company, name and password.
            for (const QJsonValue& company :
                 credentials->value(QStringLiteral("companies")).toArray()) {
                out(QStringLiteral("company %1  administrator password %2  account %3")
                        .arg(company[QStringLiteral("id")].toString(),
                             company[QStringLiteral("password")].toString(),
                             company[QStringLiteral("account")].toString()));
            }
            for (const QJsonValue& worker :
                 credentials->value(QStringLiteral("workers")).toArray()) {
                out(QStringLiteral("worker  %1 / %2  password %3")
                        .arg(worker[QStringLiteral("company")].toString(),
                             worker[QStringLiteral("name")].toString(),
                             worker[QStringLiteral("password")].toString()));
            }
            if (p.isSet(QStringLiteral("out"))) {
                QFile file(value(p, "out"));
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return fail(QStringLiteral("cannot write %1: %2")
                                    .arg(file.fileName(), file.errorString()));
                // Restricts the file to its owner after it is opened and truncated but before the
                // credentials are written into it.
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                file.write(QJsonDocument(*credentials).toJson());
            }
            return 0;
        }};

    all[QStringLiteral("serve")] = {
        QStringLiteral("Serves the kiosk's endpoints until SIGINT or SIGTERM."),
        [](QCommandLineParser& p) {
            p.addOptions(
                {opt("listen", "Address and port to listen on (port 0: any free port).",
                     "HOST:PORT", QStringLiteral("127.0.0.1:8080")),
                 opt("tls-cert", "Serve HTTPS with this certificate chain (PEM).", "FILE"),
                 opt("tls-key", "The certificate's private key (PEM).", "FILE"),
                 opt("threads", "Worker threads (each keeps one database connection).", "N",
                     QStringLiteral("32")),
                 opt("public-url",
                     "Base address for image links in replies, e.g. https://reloj.example.com "
                     "(default: taken from each request's Host header).",
                     "URL"),
                 opt("trusted-proxy",
                     "A reverse proxy address whose X-Forwarded-For is believed (repeatable).",
                     "ADDR"),
                 opt("access-log", "Log one line per request (never its fields)."),
                 opt("duplicate-window",
                     "Seconds in which a second registration of the same type is refused.",
                     "SECONDS", QStringLiteral("120")),
                 opt("lockout-attempts",
                     "Failed password attempts that start a cooling-off period.", "N",
                     QStringLiteral("5")),
                 opt("lockout-window", "Seconds in which those failures count.", "SECONDS",
                     QStringLiteral("300")),
                 opt("lockout-period", "Seconds of the cooling-off period.", "SECONDS",
                     QStringLiteral("300")),
                 opt("photo-retention-days", "Days a registration photo is kept.", "DAYS",
                     QStringLiteral("90")),
                 opt("record-retention-days", "Days a registration is kept.", "DAYS",
                     QStringLiteral("1825"))});
        },
        [](QCommandLineParser& p, Context& context) {
            QString error;
            HttpOptions http;
            if (!parseListen(value(p, "listen"), &http.host, &http.port))
                return fail(QStringLiteral("--listen takes HOST:PORT"));
            http.tlsCertificate = value(p, "tls-cert");
            http.tlsKey = value(p, "tls-key");
            http.publicUrl = value(p, "public-url");
            while (http.publicUrl.endsWith(QLatin1Char('/')))
                http.publicUrl.chop(1);
            http.trustedProxies = p.values(QStringLiteral("trusted-proxy"));
            http.accessLog = p.isSet(QStringLiteral("access-log"));
            ServiceSettings settings;
            // All the numbers are parsed before any is checked. When several are wrong, the
            // message reported is the last failing one's.
            const auto threads = number(p, "threads", 2, 1024, &error);
            const auto window = number(p, "duplicate-window", 0, 86400, &error);
            const auto attempts = number(p, "lockout-attempts", 1, 1000, &error);
            const auto lockWindow = number(p, "lockout-window", 1, 86400, &error);
            const auto lockPeriod = number(p, "lockout-period", 1, 86400, &error);
            const auto photoDays = number(p, "photo-retention-days", 1, 36500, &error);
            const auto recordDays = number(p, "record-retention-days", 1, 36500, &error);
            if (!threads || !window || !attempts || !lockWindow || !lockPeriod || !photoDays ||
                !recordDays)
                return fail(error);
            http.threads = int(*threads);
            // Seconds become milliseconds, so the default 120 becomes 120000. The lockout triple
            // is attempts, window and period; its defaults are 5, 300000 and 300000.
            settings.duplicateWindowMs = *window * 1000;
            settings.lockout = {int(*attempts), *lockWindow * 1000, *lockPeriod * 1000};
            settings.photoRetentionDays = int(*photoDays);
            settings.recordRetentionDays = int(*recordDays);

            // HTTPS is chosen by the certificate option alone; the key option is passed on without
            // being checked here.
            const bool tls = !http.tlsCertificate.isEmpty();
            // Only these three literal names count as loopback, so any other host, including other
            // loopback addresses, gets the warning. The warning does not stop the server.
            const bool loopback = http.host == QLatin1String("127.0.0.1") ||
                                  http.host == QLatin1String("::1") ||
                                  http.host == QLatin1String("localhost");
            if (!tls && !loopback)
                logLine(QStringLiteral("warning: plain HTTP on %1; passwords cross the network "
                                       "unencrypted unless an "
                                       "HTTPS reverse proxy stands in front")
                            .arg(http.host));

            // SIGINT and SIGTERM are taken by the server's own signal thread; every thread made
            // from here on (the writer's too) inherits the blocked mask.
            blockStopSignals();
            // The writer and the service live on this stack frame until runHttpServer returns;
            // runHttpServer uses both by reference.
            Writer writer(*context.store);
            Service service(*context.store, *context.secrets, writer, settings);
            // Captures by reference, which holds because runHttpServer runs inside this scope. The
            // port passed in is the one actually bound, so "--listen host:0" prints the chosen
            // port. An IPv6 host is bracketed in the printed address.
            http.onListening = [&](int port) {
                out(QStringLiteral("checador-server listening on %1://%2:%3 (store %4)")
                        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
                             http.host.contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + http.host + QLatin1Char(']')
                                 : http.host)
                        .arg(port)
                        .arg(context.store->location().describe()));
            };
            if (!runHttpServer(service, http, &error))
                return fail(error);
            return 0;
        }};
    return all;
}

// Each name is left-aligned and padded to 20 columns (negative field width); a longer name is not
// cut.
void printUsage(const std::map<QString, Command>& all)
{
    out(QStringLiteral("Usage: checador-server COMMAND [options]   (checador-server COMMAND --help "
                       "for its options)\n"));
    out(QStringLiteral(
        "The reference service of the Checador attendance kiosk and its administration.\n"));
    out(QStringLiteral("Commands:"));
    for (const auto& [name, command] : all)
        out(QStringLiteral("  %1%2").arg(name, -20).arg(command.summary));
}

} // namespace

int runCommandLine(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("checador-server"));
    // Crypto is initialised before any command is looked up, so even an unknown command fails here
    // first if initialisation fails.
    if (!initCrypto())
        return fail(QStringLiteral("libsodium could not be initialised"));

    const auto all = commands();
    QStringList arguments = QCoreApplication::arguments();
    // No command at all prints the usage and exits with 2, while an explicit help request exits
    // with 0.
    if (arguments.size() < 2 || arguments[1] == QLatin1String("--help") ||
        arguments[1] == QLatin1String("-h") || arguments[1] == QLatin1String("help")) {
        printUsage(all);
        return arguments.size() < 2 ? 2 : 0;
    }
    // The command name is removed so the parser sees only options. Anything left that is not an
    // option is rejected below as an unexpected argument.
    const QString name = arguments.takeAt(1);
    const auto found = all.find(name);
    if (found == all.end()) {
        printUsage(all);
        return fail(QStringLiteral("unknown command \"%1\"").arg(name));
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(found->second.summary);
    parser.addHelpOption();
    parser.addOption(dbOption);
    parser.addOption(keyOption);
    found->second.options(parser);
    // Makes the command's --help and error texts name the program as "checador-server NAME".
    arguments[0] = QStringLiteral("checador-server ") + name;
    // parse() rather than process() keeps control here, so a bad option is reported through fail
    // with exit status 1 instead of Qt ending the process.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help is answered before the context is opened, so it works without a reachable store or key.
    if (parser.isSet(QStringLiteral("help"))) {
        out(parser.helpText());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    Context context;
    QString error;
    // The store and key are opened only after the command line is known to be valid, and only then
    // is the command run.
    if (!openContext(parser, context, &error))
        return fail(error);
    return found->second.run(parser, context);
}

} // namespace server
