#pragma once

#include <QDateTime>
#include <QString>

#include <cstdio>

namespace server {

// One diagnostic line on standard output. Callers never pass passwords or form fields.
inline void logLine(const QString& text)
{
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                             QLatin1Char(' ') + text + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace server
