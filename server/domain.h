#pragma once

#include "crypto.h"
#include "store.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace server {

struct CompanyInput {
    QString identifier;
    QString name;
    QString password;
    QString background = QStringLiteral("#033F75");
    QString button = QStringLiteral("#F2A900");
    QString buttonText = QStringLiteral("#FFFFFF");
    QString icons = QStringLiteral("#FFFFFF");
    QString loginImage = QStringLiteral("imagenes/login.png");
    QString logoImage = QStringLiteral("imagenes/logo.png");
    QString mode = QStringLiteral("1");
    QString timeZone = QStringLiteral("America/Mexico_City");
    QString contactName, position, email, mobile, phone, country, state, city, address, photo;
};

struct BranchInput {
    QString company;
    QString name;
    QString mode;
    QString address;
};

struct WorkerInput {
    QString company;
    QString name;
    QString password;
    QString entry = QStringLiteral("09:00");
    QString exit = QStringLiteral("18:00");
    QString position;
    QString email;
};

struct NoticeInput {
    QString company;
    QString branchId; // empty: every branch
    QString title;
    QString titleColour = QStringLiteral("#FFFFFF");
    QString titleBackground = QStringLiteral("#033F75");
    QString html;
    QString from;  // yyyy-MM-dd
    QString until; // yyyy-MM-dd
};

// The administration behind the command line: validated changes to companies, branches,
// workers and notices. Runs on the calling thread's connection.
class Admin {
public:
    Admin(Store& store, const Secrets& secrets)
        : m_store(store)
        , m_secrets(secrets)
    {
    }

    // Records a check value of the key in a new database, and refuses a key that does not
    // match the one the database was made with.
    bool checkKey(QString* error);

    std::optional<qint64> addCompany(const CompanyInput& input, QString* error);
    bool setCompanyImage(const QString& company, const QString& kind, const QByteArray& png,
                         QString* error);
    std::optional<qint64> addBranch(const BranchInput& input, QString* error);
    std::optional<qint64> addWorker(const WorkerInput& input, QString* error);
    bool removeWorker(const QString& company, qint64 workerId, QString* error);
    std::optional<qint64> addNotice(const NoticeInput& input, QString* error);

    std::optional<Rows> companies();
    std::optional<Rows> branches(const QString& company, QString* error);
    std::optional<Rows> workers(const QString& company, QString* error);
    std::optional<Rows> notices(const QString& company, QString* error);

    // Replaces the companies "demo" and "demo-sin-sucursales" with fresh ones and gives their
    // credentials: {"companies": [{id, password, account}], "workers": [{company, name,
    // password}]}.
    std::optional<QJsonObject> seedDemo(QString* error);

private:
    std::optional<qint64> companyId(const QString& identifier, QString* error);
    bool writeImage(const QString& company, const QString& kind, const QByteArray& png,
                    QString* error);

    Store& m_store;
    const Secrets& m_secrets;
};

} // namespace server
