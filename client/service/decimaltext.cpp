/*
 * Turns a double into its shortest round-trip decimal text by taking the digits from std::to_chars
 * in scientific form, then placing the decimal point itself and choosing exponent or plain form by
 * magnitude.
 */
#include "decimaltext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

QString decimalText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // Zero is handled apart because its sign shows only through signbit.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits and their decimal exponent, from the scientific form
    // "d.ddde±xx" that std::to_chars gives.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(scientific.substr(e + 1)); // value = 0.d1d2.. * 10^(exponent+1)
    const int pointAt = exponent + 1;                         // digits before the decimal point
    const int count = static_cast<int>(digits.size());

    std::string out = value < 0 ? "-" : "";
    const double magnitude = std::fabs(value);
    // Example: 5e-7 gives digits "5" and exponent -7, so the text is "5e-7".
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? "-" : "+";
        out += std::to_string(std::abs(exponent));
    } else if (pointAt <= 0) {
        out += "0.";
        out += std::string(static_cast<std::size_t>(-pointAt), '0');
        out += digits;
    } else if (pointAt >= count) {
        out += digits;
        out += std::string(static_cast<std::size_t>(pointAt - count), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(pointAt));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(pointAt));
    }
    return QString::fromStdString(out);
}
