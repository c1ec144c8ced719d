#pragma once

#include "store.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace server {

struct WriteOutcome {
    enum class Kind { Done, Refused, Failed };
    Kind kind = Kind::Done;
    QString message; // for the user when refused
    QString detail;  // for the log when failed
    qint64 id = 0;

    static WriteOutcome done(qint64 id = 0) { return {Kind::Done, {}, {}, id}; }
    static WriteOutcome refused(QString message)
    {
        return {Kind::Refused, std::move(message), {}, 0};
    }
    static WriteOutcome failed(QString detail) { return {Kind::Failed, {}, std::move(detail), 0}; }
};

using WriteJob = std::function<WriteOutcome(Session&)>;

// Every write goes through one thread that gathers the jobs waiting at that moment into one
// transaction and commits them together: one durable commit (one disk flush) answers many
// requests. Each job runs inside its own savepoint, so a job that fails leaves the others
// untouched; `submit` returns only after the commit that holds the job has finished.
class Writer {
public:
    explicit Writer(Store& store, int maxBatch = 256);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `orderKey` orders the jobs of one batch (worker ids), so that row locks taken by several
    // service instances on PostgreSQL are always taken in the same order.
    WriteOutcome submit(WriteJob job, qint64 orderKey = 0);

private:
    struct Pending {
        WriteJob job;
        qint64 orderKey;
        std::promise<WriteOutcome> result;
    };
    void loop();
    void runBatch(std::vector<Pending>& batch);
    // False when a job failed without savepoints and the batch must run again with them.
    bool runOnce(std::vector<Pending>& batch, std::vector<WriteOutcome>& outcomes, bool savepoints);

    Store& m_store;
    int m_maxBatch;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace server
