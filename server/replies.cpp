/*
 * Formats the replies the kiosk parses: the ##-separated login string and one JSON object per
 * history record. Each history object carries the timing difference and a colour derived from the
 * worker's expected time.
 */
#include "replies.h"

#include <QLocale>

#include <cstdlib>

namespace server {

QString loginReply(const LoginDesign& design, const std::vector<BranchItem>& branches)
{
    // Each branch becomes name**mode**id followed by ---, so the list ends with a separator. For
    // example, branch Centro with mode 1 and id 7 gives "Centro**1**7---"; an empty branch list
    // leaves the last field empty.
    QString items;
    for (const BranchItem& branch : branches)
        items += branch.name + QLatin1String("**") + branch.mode + QLatin1String("**") + branch.id +
                 QLatin1String("---");
    const QStringList fields = {
        QStringLiteral("1"), design.account,    design.background, design.button, design.buttonText,
        design.icons,        design.loginImage, design.logoImage,  design.mode,   items};
    return fields.join(QLatin1String("##"));
}

int differenceMinutes(const QTime& actual, const QTime& expected)
{
    // Seconds are dropped and nothing wraps past midnight: 08:07:59 against 08:00 gives 7.
    return (actual.hour() * 60 + actual.minute()) - (expected.hour() * 60 + expected.minute());
}

QString signedHoursMinutes(int minutes)
{
    // Width 2 is only a minimum: 6000 minutes gives "+100:00".
    const int magnitude = std::abs(minutes);
    const QString text = QStringLiteral("%1:%2")
                             .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                             .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
    if (minutes == 0)
        return text;
    return (minutes > 0 ? QLatin1Char('+') : QLatin1Char('-')) + text;
}

bool onTime(const QString& kind, int minutes)
{
    // Any kind other than "2" is judged as an entry.
    return kind == QLatin1String("2") ? minutes >= 0 : minutes <= 0;
}

QString kindName(const QString& kind)
{
    return kind == QLatin1String("2") ? QStringLiteral("Salida") : QStringLiteral("Entrada");
}

QJsonObject historyEntry(const HistoryRecord& record)
{
    const QTime expected = QTime::fromString(record.expected, QStringLiteral("HH:mm"));
    // Without a readable expected time the difference is 0, so the record shows the on-time colour
    // with an empty difference.
    const int minutes = expected.isValid() ? differenceMinutes(record.local.time(), expected) : 0;
    const QString colour = onTime(record.kind, minutes) ? kOnTimeColour : kLateColour;

    QString address = record.branchAddress;
    // The branch address comes first, then the coordinates with six decimals, then "Sin
    // ubicación"; coordinates are used only when both are present.
    if (address.isEmpty() && record.latitude && record.longitude) {
        address = QStringLiteral("%1, %2").arg(QString::number(*record.latitude, 'f', 6),
                                               QString::number(*record.longitude, 'f', 6));
    }
    if (address.isEmpty())
        address = QStringLiteral("Sin ubicación");

    QJsonObject entry;
    entry.insert(QStringLiteral("id"), QString::number(record.id));
    entry.insert(QStringLiteral("nombre"), record.workerName);
    entry.insert(QStringLiteral("fecha"),
                 record.local.date().toString(QStringLiteral("dd/MM/yyyy")));
    entry.insert(QStringLiteral("colre"), colour);
    entry.insert(QStringLiteral("registro"), kindName(record.kind));
    entry.insert(QStringLiteral("hora"), record.local.time().toString(QStringLiteral("HH:mm:ss")));
    entry.insert(QStringLiteral("coldif"), colour);
    entry.insert(QStringLiteral("diferencia"),
                 expected.isValid() ? signedHoursMinutes(minutes) : QString());
    entry.insert(QStringLiteral("sucursal"),
                 record.branchName.isEmpty() ? QStringLiteral("Sin sucursal") : record.branchName);
    entry.insert(QStringLiteral("direccion"), address);
    return entry;
}

} // namespace server
