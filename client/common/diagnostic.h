#pragma once

#include <QString>

// One line of diagnostics on standard output. Never pass a password through here.
void logDiagnostic(const QString& line);
