#pragma once

#include <QString>

// A double as the shortest decimal text that reads back as the same value: at least one digit
// after the point ("19.0"), exponent form for magnitudes below one millionth ("5e-7",
// "-1.25e-9") and from 1e21 up ("1e+21"), "-0.0" for negative zero, "NaN", "Infinity" and
// "-Infinity" for the rest. Latitude and longitude go to the service in this form.
QString decimalText(double value);

// Same text; the name the registration flow uses for latitude and longitude.
inline QString formatCoordinate(double degrees)
{
    return decimalText(degrees);
}
