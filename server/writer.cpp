/*
 * Sends every write through one background thread. submit queues a job with an order key and
 * blocks on a future; loop takes up to maxBatch waiting jobs, and runBatch runs them in one
 * transaction on the writer thread's own Session. A batch first runs without savepoints; if any
 * job fails, it is rolled back and rerun with one savepoint per job. Each promise is fulfilled
 * once its batch has committed or failed.
 */
#include "writer.h"

#include <algorithm>

namespace server {

Writer::Writer(Store& store, int maxBatch)
    : m_store(store)
    , m_maxBatch(maxBatch)
{
    m_thread = std::thread([this] { loop(); });
}

Writer::~Writer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // loop returns only once the queue is empty, so jobs accepted before stopping still run and
    // their callers get an answer.
    m_thread.join();
}

WriteOutcome Writer::submit(WriteJob job, qint64 orderKey)
{
    std::future<WriteOutcome> future;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return WriteOutcome::failed(QStringLiteral("the writer is stopping"));
        m_queue.push_back(Pending{std::move(job), orderKey, {}});
        // The future is taken under the lock, before the writer thread can move this entry out of
        // the queue.
        future = m_queue.back().result.get_future();
    }
    m_wake.notify_one();
    return future.get();
}

void Writer::loop()
{
    while (true) {
        std::vector<Pending> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty() && m_stopping)
                return;
            // With maxBatch 256 and 300 queued jobs, this round takes 256 and the next takes 44.
            // The batch runs outside the lock, so new jobs can queue meanwhile.
            while (!m_queue.empty() && int(batch.size()) < m_maxBatch) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        runBatch(batch);
    }
}

void Writer::runBatch(std::vector<Pending>& batch)
{
    // The sort is stable, so jobs with equal keys, such as the default 0, keep their submission
    // order.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const Pending& a, const Pending& b) { return a.orderKey < b.orderKey; });
    std::vector<WriteOutcome> outcomes(batch.size());
    // Jobs rarely fail, so the batch first runs without a savepoint per job (each costs a
    // round trip on PostgreSQL). When one does fail, everything is rolled back and the batch
    // runs again, each job in its own savepoint, so that only the failing job is lost.
    if (!runOnce(batch, outcomes, false))
        runOnce(batch, outcomes, true);
    for (size_t i = 0; i < batch.size(); ++i)
        batch[i].result.set_value(std::move(outcomes[i]));
}

bool Writer::runOnce(std::vector<Pending>& batch, std::vector<WriteOutcome>& outcomes,
                     bool savepoints)
{
    Session& session = m_store.session();
    auto failAll = [&](const QString& detail) {
        session.rollback();
        for (auto& outcome : outcomes)
            outcome = WriteOutcome::failed(detail);
    };
    if (!session.beginWrite()) {
        failAll(QStringLiteral("begin: ") + session.lastError());
        // Returning true keeps runBatch from retrying; every job carries the begin error.
        return true;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (savepoints && !session.executeRaw(QStringLiteral("SAVEPOINT job"))) {
            outcomes[i] = WriteOutcome::failed(QStringLiteral("savepoint: ") + session.lastError());
            continue;
        }
        try {
            outcomes[i] = batch[i].job(session);
        } catch (const std::exception& e) {
            outcomes[i] = WriteOutcome::failed(QString::fromUtf8(e.what()));
        }
        // Only Failed undoes work: a Refused job's statements stay in the transaction and are
        // committed.
        if (!savepoints) {
            if (outcomes[i].kind == WriteOutcome::Kind::Failed) {
                session.rollback();
                return false;
            }
            continue;
        }
        if (outcomes[i].kind == WriteOutcome::Kind::Failed)
            session.executeRaw(QStringLiteral("ROLLBACK TO SAVEPOINT job"));
        // Rolling back to a savepoint keeps it, so RELEASE runs in both cases to close it before
        // the next job reuses the name.
        session.executeRaw(QStringLiteral("RELEASE SAVEPOINT job"));
    }
    if (!session.commit()) {
        const QString detail = QStringLiteral("commit: ") + session.lastError();
        session.rollback();
        // Jobs that already failed keep their own detail, and the rest take the commit error.
        for (auto& outcome : outcomes) {
            if (outcome.kind != WriteOutcome::Kind::Failed)
                outcome = WriteOutcome::failed(detail);
        }
    }
    return true;
}

} // namespace server
