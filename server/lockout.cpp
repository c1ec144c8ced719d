/*
 * Counts failed password attempts per scope and subject in the auth_failures table. state reads
 * recent timestamps through the caller's session and works out any lock, while recordFailure and
 * clear go through the writer. Callers read state before checking a password, then record a
 * failure or clear the count.
 */
#include "lockout.h"

#include <algorithm>

namespace server {

namespace {
// The returned names are the stored scope values; lookUpWorkstation in service.cpp also counts
// failures with the literal 'worker'.
const char* scopeName(Lockout::Scope scope)
{
    return scope == Lockout::Scope::Worker ? "worker" : "admin";
}
} // namespace

std::optional<Lockout::State> Lockout::state(Session& session, Scope scope,
                                             const QString& subject) const
{
    const qint64 now = nowMs();
    // Only failures newer than window plus cool-down can still cause a lock, so older rows are not
    // read; ascending order lets the loop take runs of consecutive failures.
    const auto rows = session.select("SELECT at_ms FROM auth_failures WHERE scope = ? AND subject "
                                     "= ? AND at_ms > ? ORDER BY at_ms",
                                     {QString::fromLatin1(scopeName(scope)), subject,
                                      now - m_policy.windowMs - m_policy.coolDownMs});
    if (!rows)
        return std::nullopt;
    State state;
    state.hasFailures = !rows->empty();
    const int n = int(rows->size());
    // An attempts setting below one counts as one.
    const int k = std::max(1, m_policy.attempts);
    qint64 lockedUntil = 0;
    // Each run of k consecutive failures spanning at most windowMs locks until its last failure
    // plus coolDownMs. With 5 attempts, a 5-minute window and cool-down, and failures at 0, 60,
    // 120, 180 and 240 s, the span is 240 s, so lockedUntil is 540 s; at now = 300 s remainingMs
    // is 240000.
    for (int last = k - 1; last < n; ++last) {
        const qint64 end = rows->at(size_t(last)).value(0).toLongLong();
        const qint64 start = rows->at(size_t(last - k + 1)).value(0).toLongLong();
        if (end - start <= m_policy.windowMs)
            lockedUntil = std::max(lockedUntil, end + m_policy.coolDownMs);
    }
    state.remainingMs = std::max<qint64>(0, lockedUntil - now);
    return state;
}

bool Lockout::recordFailure(Scope scope, const QString& subject)
{
    const QString name = QString::fromLatin1(scopeName(scope));
    const auto outcome = m_writer.submit([=](Session& session) {
        if (!session.execute("INSERT INTO auth_failures (scope, subject, at_ms) VALUES (?, ?, ?)",
                             {name, subject, nowMs()}))
            return WriteOutcome::failed(session.lastError());
        return WriteOutcome::done();
    });
    return outcome.kind == WriteOutcome::Kind::Done;
}

void Lockout::clear(Scope scope, const QString& subject)
{
    const QString name = QString::fromLatin1(scopeName(scope));
    m_writer.submit([=](Session& session) {
        if (!session.execute("DELETE FROM auth_failures WHERE scope = ? AND subject = ?",
                             {name, subject}))
            return WriteOutcome::failed(session.lastError());
        return WriteOutcome::done();
    });
}

QString Lockout::subject(const QString& peer, const QString& company)
{
    // The company part is cut to 80 characters to bound the subject's length.
    return peer + QLatin1Char('|') + company.left(80);
}

QString Lockout::message(qint64 remainingMs)
{
    // Rounds up to whole minutes, with at least one: 240000 ms gives 4, 1 ms gives 1.
    const qint64 minutes = std::max<qint64>(1, (remainingMs + 59999) / 60000);
    return QStringLiteral("Demasiados intentos fallidos desde este equipo. Espera %1 %2 antes de "
                          "volver a intentarlo.")
        .arg(minutes)
        .arg(minutes == 1 ? QStringLiteral("minuto") : QStringLiteral("minutos"));
}

} // namespace server
