#pragma once

#include <QString>

#include <optional>

namespace server::valid {

// Company identifier: what administrators type at the kiosk; also part of image addresses.
bool companyIdentifier(const QString& text);
// "#" and six hexadecimal digits.
bool colour(const QString& text);
// Registration mode "1" to "4".
bool mode(const QString& text);
// A name that fits inside the kiosk's reply layouts: no field or item separators, no line
// breaks, not empty, at most 80 characters.
bool displayName(const QString& text);
// "HH:mm" on a 24-hour clock.
bool clockTime(const QString& text);
// "yyyy-MM-dd", a real day.
bool day(const QString& text);
// Latitude or longitude as the kiosk writes it; nothing for text that is no finite number in
// range.
std::optional<double> latitude(const QString& text);
std::optional<double> longitude(const QString& text);
// An IANA time zone name the system knows.
bool timeZone(const QString& text);
// An image reference for the login reply: empty, the kiosk's standard names, or an http(s)
// address.
bool imageReference(const QString& text);

} // namespace server::valid
