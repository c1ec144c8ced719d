#pragma once

#include "store.h"
#include "writer.h"

namespace server {

struct LockoutPolicy {
    int attempts = 5;
    qint64 windowMs = 5 * 60 * 1000;
    qint64 coolDownMs = 5 * 60 * 1000;
};

// Failed password attempts per workstation. After `attempts` failures within `windowMs`,
// further attempts are refused for `coolDownMs` after the last of them. The count lives in the
// database so that all service instances on one database share it.
class Lockout {
public:
    enum class Scope { Worker, Admin };
    struct State {
        qint64 remainingMs = 0; // 0 when attempts are allowed
        bool hasFailures = false;
    };

    Lockout(Writer& writer, LockoutPolicy policy)
        : m_writer(writer)
        , m_policy(policy)
    {
    }

    // Nothing when the database could not be read.
    std::optional<State> state(Session& session, Scope scope, const QString& subject) const;
    bool recordFailure(Scope scope, const QString& subject);
    void clear(Scope scope, const QString& subject);

    // Who is attempting: the workstation's address and the company it names.
    static QString subject(const QString& peer, const QString& company);
    // The Spanish sentence for a refused attempt.
    static QString message(qint64 remainingMs);

    const LockoutPolicy& policy() const { return m_policy; }

private:
    Writer& m_writer;
    LockoutPolicy m_policy;
};

} // namespace server
