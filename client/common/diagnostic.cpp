/*
 * Sends diagnostic lines to the sink held in one function-local static; when it is empty, writes
 * them to standard output as UTF-8. Each DiagnosticCapture swaps its sink in and restores the
 * previous one.
 */
#include "diagnostic.h"

#include <cstdio>

namespace {

DiagnosticCapture::Sink& currentSink()
{
    static DiagnosticCapture::Sink sink;
    return sink;
}

} // namespace

void logDiagnostic(const QString& line)
{
    // An empty std::function tests false, so without a capture the line falls through to standard
    // output.
    if (const auto& sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

DiagnosticCapture::DiagnosticCapture(Sink sink)
    : m_previous(std::exchange(currentSink(), std::move(sink)))
{
}

DiagnosticCapture::~DiagnosticCapture()
{
    currentSink() = std::move(m_previous);
}
