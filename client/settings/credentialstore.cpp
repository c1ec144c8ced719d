#include "credentialstore.h"

#include "common/diagnostic.h"

#include <QPromise>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

KeychainCredentialStore::KeychainCredentialStore(const QString& service,
                                                 std::chrono::milliseconds patience,
                                                 QObject* parent)
    : CredentialStore(parent)
    , m_service(service)
    , m_patience(patience)
{
}

QFuture<void> KeychainCredentialStore::write(const QString& key, const QString& secret)
{
    // The promise is settled by whichever comes first: the job's answer or our patience running
    // out. A keyring that never answers (no Secret Service, a locked collection waiting for a
    // prompt) must not hold up the writes that follow.
    auto promise = std::make_shared<QPromise<void>>();
    auto settled = std::make_shared<bool>(false);
    QFuture<void> future = promise->future();
    promise->start();

    auto settle = [promise, settled](const QString& problem) {
        if (*settled)
            return;
        *settled = true;
        if (!problem.isEmpty())
            logDiagnostic(problem);
        promise->finish();
    };

    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(secret);
    connect(job, &QKeychain::Job::finished, this, [settle, key](QKeychain::Job* done) {
        if (done->error() != QKeychain::NoError)
            settle(QStringLiteral("credential store: could not store \"%1\": %2")
                       .arg(key, done->errorString()));
        else
            settle({});
    });
    QTimer::singleShot(m_patience, this, [settle, key, this] {
        settle(QStringLiteral("credential store: no answer storing \"%1\" within %2 ms; going on")
                   .arg(key)
                   .arg(m_patience.count()));
    });
    job->start();
    return future;
}
