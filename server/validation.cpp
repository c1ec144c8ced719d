/*
 * Checks the text fields the server accepts before it stores them. Each function says whether the
 * text fits or, for coordinates, returns the parsed number. The patterns are compiled once as
 * function statics, and the checks share no other state.
 */
#include "validation.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace server::valid {

// One to 40 characters: a lowercase letter or digit, then lowercase letters, digits or '-'.
// "acme-2" passes, while "-acme" and "Acme" do not.
bool companyIdentifier(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,39}$"));
    return pattern.match(text).hasMatch();
}

bool colour(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return pattern.match(text).hasMatch();
}

bool mode(const QString& text)
{
    return text.size() == 1 && text.at(0) >= QLatin1Char('1') && text.at(0) <= QLatin1Char('4');
}

// The length counts UTF-16 units, and the control category includes line breaks and tabs.
bool displayName(const QString& text)
{
    if (text.trimmed().isEmpty() || text.size() > 80)
        return false;
    for (const char* separator : {"##", "**", "---"}) {
        if (text.contains(QLatin1String(separator)))
            return false;
    }
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    // A trailing "-" or "*" would join with the separator that follows it in a branch item.
    return !text.endsWith(QLatin1Char('-')) && !text.endsWith(QLatin1Char('*')) &&
           !text.endsWith(QLatin1Char('#'));
}

bool clockTime(const QString& text)
{
    // Hours need two digits: "07:30" and "23:59" pass, while "7:30" and "24:00" do not.
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    return pattern.match(text).hasMatch();
}

bool day(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    // The pattern only fixes the shape; QDate then rejects, for example, day 31 of a 30-day month.
    return pattern.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

namespace {
std::optional<double> coordinate(const QString& text, double limit)
{
    // A plain decimal with an optional exponent, at most 40 characters: there is no leading '+'
    // and no bare ".5". The ok and isfinite checks drop overflowing text such as "1e999".
    static const QRegularExpression pattern(
        QStringLiteral("^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    if (text.size() > 40 || !pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<double> latitude(const QString& text)
{
    // "-91" fails here but passes as a longitude.
    return coordinate(text, 90.0);
}

std::optional<double> longitude(const QString& text)
{
    return coordinate(text, 180.0);
}

bool timeZone(const QString& text)
{
    return QTimeZone::isTimeZoneIdAvailable(text.toUtf8());
}

bool imageReference(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("imagenes/login.png") ||
        text == QLatin1String("imagenes/logo.png"))
        return true;
    if (text.contains(QLatin1String("##")) || text.size() > 300)
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace server::valid
