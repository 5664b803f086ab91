/*
 * Runs libpq's asynchronous connection as a small state machine on the Qt event loop. The socket
 * notifiers call readable() and writable(), which advance the handshake until it is done and
 * afterwards move query data in and out. Queries wait in a queue where only the front one can be
 * on the wire; its end calls the callback and sends the next. Timeouts and libpq errors all end in
 * drop(), which bumps a generation counter. Code that has just run a callback compares that
 * counter before touching the connection again.
 */
#include "fleet/pg_link.h"

#include <QEventLoop>

namespace quorvin {

std::string firstLine(const std::string& message) {
    // With no line end, find() gives npos and substr() keeps the whole message.
    std::string line = message.substr(0, message.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool lostConnection(const SqlResult& result) {
    // Class 08: connection exception; 57: operator intervention (shutdown,
    // restart, a terminated backend).
    return !result.ok && (result.sqlState.rfind("08", 0) == 0 || result.sqlState.rfind("57", 0) == 0);
}

PgLink::PgLink(std::string connectionString, std::chrono::milliseconds deadline)
    : connectionString_(std::move(connectionString)), deadline_(deadline) {
    // One timer serves both the handshake and the running query: a query is sent only once
    // connected, and by then the handshake's countdown has been stopped. The seconds shown are cut
    // to whole ones, so 1500 ms reads as "1 s".
    deadlineTimer_.setSingleShot(true);
    connect(&deadlineTimer_, &QTimer::timeout, this, [this] {
        drop(connected_ ? "el servidor no respondió en " + std::to_string(deadline_.count() / 1000) + " s"
                        : "no se pudo conectar en " + std::to_string(deadline_.count() / 1000) + " s");
    });
}

PgLink::~PgLink() {
    // Queries still queued end here without their callbacks running, unlike in drop().
    onConnected = nullptr;
    onLost = nullptr;
    onNotify = nullptr;
    reader_.reset();
    writer_.reset();
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    for (auto& job : queue_) job.done = nullptr;
}

void PgLink::open() {
    if (conn_) return;
    // The connection string's own values win; a deadline of ours is added
    // only for the connection's start, as the deadline timer covers it too.
    const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
    // The last argument, 1, makes libpq expand "dbname" as a whole connection string; the fallback
    // name applies only if that string sets no application name.
    const char* values[] = {connectionString_.c_str(), "quorvin", nullptr};
    conn_ = PQconnectStartParams(keywords, values, 1);
    connected_ = false;
    // The server's notices ("already exists, skipping") are not ours to show.
    if (conn_)
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        fail(conn_ ? firstLine(PQerrorMessage(conn_)) : "memoria agotada");
        return;
    }
    // libpq asks that a fresh connection be treated as if the last poll had wanted to write.
    pollWants_ = PGRES_POLLING_WRITING;
    armDeadline();
    watchSocket();
}

void PgLink::armDeadline() { deadlineTimer_.start(deadline_); }

void PgLink::watchSocket() {
    const int fd = PQsocket(conn_);
    // libpq may change sockets during the handshake, for instance when it tries another address,
    // so the descriptor is compared each time and the notifiers are rebuilt for a new one.
    if (fd != socket_ || !reader_) {
        reader_.reset();
        writer_.reset();
        socket_ = fd;
        if (fd < 0) return;
        reader_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        writer_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(reader_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
        connect(writer_.get(), &QSocketNotifier::activated, this, [this] { writable(); });
    }
    if (!connected_) {
        reader_->setEnabled(pollWants_ == PGRES_POLLING_READING);
        writer_->setEnabled(pollWants_ == PGRES_POLLING_WRITING);
    } else {
        reader_->setEnabled(true);
        // An idle socket is nearly always writable, so this notifier would fire without pause;
        // flush() turns it on only while output is left.
        writer_->setEnabled(false);
    }
}

void PgLink::pollConnect() {
    pollWants_ = PQconnectPoll(conn_);
    switch (pollWants_) {
        case PGRES_POLLING_FAILED:
            fail(firstLine(PQerrorMessage(conn_)));
            return;
        case PGRES_POLLING_OK: {
            connected_ = true;
            deadlineTimer_.stop();
            if (PQsetnonblocking(conn_, 1) != 0) {
                fail(firstLine(PQerrorMessage(conn_)));
                return;
            }
            watchSocket();
            // The callback may drop the connection or send a query itself. The first changes the
            // generation; the second leaves the front job marked sent, and sendNext() then does
            // nothing.
            const unsigned generation = generation_;
            if (onConnected) onConnected();
            if (generation == generation_) sendNext();
            return;
        }
        case PGRES_POLLING_READING:
        case PGRES_POLLING_WRITING:
        case PGRES_POLLING_ACTIVE:
            watchSocket();
            return;
    }
}

void PgLink::readable() {
    if (!conn_) return;
    if (!connected_) {
        pollConnect();
        return;
    }
    if (!PQconsumeInput(conn_)) {
        fail(firstLine(PQerrorMessage(conn_)));
        return;
    }
    drain();
}

void PgLink::writable() {
    if (!conn_) return;
    if (!connected_) {
        pollConnect();
        return;
    }
    flush();
}

void PgLink::flush() {
    const int left = PQflush(conn_);
    if (left < 0) {
        fail(firstLine(PQerrorMessage(conn_)));
        return;
    }
    // PQflush() returns 1 while data is still buffered and 0 once all of it is out.
    if (writer_) writer_->setEnabled(left == 1);
}

void PgLink::drain() {
    const unsigned generation = generation_;
    while (PGnotify* note = PQnotifies(conn_)) {
        // Copied and freed before the callback, which may drop the connection.
        const std::string channel = note->relname;
        PQfreemem(note);
        if (onNotify) onNotify(channel);
        if (generation != generation_) return;
    }
    // Without the sent check, PQgetResult() would return null for a job not yet sent and it would
    // pass for finished. PQisBusy() being false means the call will not block.
    while (!queue_.empty() && queue_.front().sent && !PQisBusy(conn_)) {
        Job& job = queue_.front();
        PGresult* result = PQgetResult(conn_);
        if (result) {
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
                if (job.result.error.empty()) {
                    job.result.ok = true;
                    // With several statements the last successful one wins: an INSERT of 3 rows
                    // followed by COMMIT ends with affected 0, as COMMIT reports no count. After
                    // an error, later results are read but not stored.
                    job.result.rows.clear();
                    const int rows = PQntuples(result), columns = PQnfields(result);
                    for (int r = 0; r < rows; ++r) {
                        std::vector<SqlParam> row;
                        for (int c = 0; c < columns; ++c)
                            row.push_back(PQgetisnull(result, r, c)
                                              ? SqlParam{}
                                              : SqlParam{std::string(
                                                    PQgetvalue(result, r, c),
                                                    static_cast<std::size_t>(PQgetlength(result, r, c)))});
                        job.result.rows.push_back(std::move(row));
                    }
                    job.result.affected = std::atol(PQcmdTuples(result));
                }
            } else if (job.result.error.empty()) {
                job.result.ok = false;
                job.result.error = firstLine(PQresultErrorMessage(result));
                if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
                    job.result.sqlState = state;
            }
            PQclear(result);
            continue;
        }
        // The query has ended: all its results were read.
        Job done = std::move(job);
        // Out of the queue before its callback runs, so a query given from there finds the queue
        // without it.
        queue_.pop_front();
        if (!done.result.error.empty()) done.result.ok = false;
        // Stopped before the callback, since a query sent from there arms the timer anew.
        deadlineTimer_.stop();
        if (done.done) done.done(done.result);
        if (generation != generation_ || !conn_) return;
        sendNext();
        if (generation != generation_ || !conn_) return;
    }
}

void PgLink::sendNext() {
    if (!connected_ || queue_.empty() || queue_.front().sent) return;
    Job& job = queue_.front();
    int sent = 0;
    if (job.multi) {
        sent = PQsendQuery(conn_, job.sql.c_str());
    } else {
        std::vector<const char*> values;
        // A null pointer sends NULL, while an empty string stays an empty string. The pointers
        // lead into job.params, which stays put during the call.
        for (const auto& p : job.params) values.push_back(p ? p->c_str() : nullptr);
        sent = PQsendQueryParams(conn_, job.sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    }
    if (!sent) {
        fail(firstLine(PQerrorMessage(conn_)));
        return;
    }
    job.sent = true;
    // The countdown starts at sending, not at queueing: with 10 s each, the third query in line
    // may take nearly 30 s to end.
    armDeadline();
    // Must come last: a failure here drops the connection and destroys the job.
    flush();
}

void PgLink::query(std::string sql, std::vector<SqlParam> params, Done done, bool multi) {
    if (!connected_) {
        SqlResult result;
        result.error = "sin conexión con la base de datos";
        if (done) done(result);
        return;
    }
    queue_.push_back(Job{std::move(sql), std::move(params), std::move(done), multi, false, {}});
    // With more than one queued, the front job's end sends the next.
    if (queue_.size() == 1) sendNext();
}

SqlResult PgLink::queryAndWait(std::string sql, std::vector<SqlParam> params) {
    SqlResult out;
    bool ended = false;
    QEventLoop loop;
    query(std::move(sql), std::move(params), [&](const SqlResult& result) {
        out = result;
        ended = true;
        loop.quit();
    });
    // The deadline timer ends every query in time, so this wait ends too.
    while (!ended) loop.exec(QEventLoop::WaitForMoreEvents);
    return out;
}

void PgLink::fail(const std::string& why) { drop(why.empty() ? "conexión perdida" : why); }

void PgLink::drop(const std::string& why) {
    // Bumped before any callback, so callers further up the stack see that their connection is
    // gone.
    ++generation_;
    deadlineTimer_.stop();
    reader_.reset();
    writer_.reset();
    socket_ = -1;
    const bool hadConnection = conn_ != nullptr;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    connected_ = false;
    std::deque<Job> failed;
    // Emptied first, so a callback that calls query() or open() works on a fresh queue, not the
    // one being walked.
    failed.swap(queue_);
    const unsigned generation = generation_;
    for (auto& job : failed) {
        SqlResult result;
        result.error = why;
        if (job.done) job.done(result);
    }
    // Skipped if a callback above caused another drop.
    if (hadConnection && generation == generation_ && onLost) onLost(why);
}

}  // namespace quorvin
