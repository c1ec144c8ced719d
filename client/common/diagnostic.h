#pragma once

#include <QString>

#include <functional>

// One line of diagnostics on standard output. Never pass a password through here.
void logDiagnostic(const QString& line);

// Where the lines go instead of standard output, for as long as the returned value is kept
// (tests read them this way). Nested captures restore the previous sink when they end.
class DiagnosticCapture {
public:
    using Sink = std::function<void(const QString&)>;
    explicit DiagnosticCapture(Sink sink);
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

private:
    Sink m_previous;
};
