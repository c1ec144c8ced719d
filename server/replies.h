#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace server {

// The reply layouts the kiosk reads. Pure functions: no database, no network.

struct BranchItem {
    QString name;
    QString mode;
    QString id;
};

struct LoginDesign {
    QString account;
    QString background, button, buttonText, icons; // "#RRGGBB"
    QString loginImage, logoImage;                 // addresses or the kiosk's standard names
    QString mode;                                  // used when there is no branch list
};

// "1##account##colours×4##images×2##mode##name**mode**id---…"
QString loginReply(const LoginDesign& design, const std::vector<BranchItem>& branches);

struct HistoryRecord {
    qint64 id = 0;
    QString workerName;
    QDateTime local;    // in the company's time zone
    QString kind;       // "1" entry, "2" exit
    QString expected;   // "HH:mm" of the worker's expected entry or exit
    QString branchName; // empty when registered without a branch
    QString branchAddress;
    std::optional<double> latitude, longitude;
};

inline const QString kOnTimeColour = QStringLiteral("#1E8C3A");
inline const QString kLateColour = QStringLiteral("#C62828");

// Minutes from the expected time to the registration (both cut to the minute); positive when
// the registration came later.
int differenceMinutes(const QTime& actual, const QTime& expected);
// "+01:05", "-00:10", "00:00".
QString signedHoursMinutes(int minutes);
// An entry is on time up to its expected minute; an exit from its expected minute on.
bool onTime(const QString& kind, int differenceMinutes);

QJsonObject historyEntry(const HistoryRecord& record);

QString kindName(const QString& kind);

} // namespace server
