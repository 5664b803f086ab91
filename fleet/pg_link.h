// One connection to PostgreSQL that never blocks the thread: libpq's
// asynchronous interface (PQconnectStart/PQconnectPoll, PQsendQueryParams,
// PQconsumeInput) driven by socket notifiers on the event loop. Queries run
// one after another in the order given, each with a deadline: a server that
// does not answer in time is taken as gone (the connection is dropped, so
// the server rolls back whatever was open), and every query still waiting
// fails. Notifications of LISTEN come as they arrive. Parameters always go
// apart from the SQL text.
#pragma once

#include <libpq-fe.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin {

using SqlParam = std::optional<std::string>;  // nullopt: NULL

struct SqlResult {
    bool ok = false;
    std::string error;  // libpq's or the server's message, when !ok
    std::string sqlState;
    std::vector<std::vector<SqlParam>> rows;
    long affected = 0;  // rows an INSERT/UPDATE touched
};

class PgLink final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const SqlResult&)>;

    explicit PgLink(std::string connectionString,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10));
    ~PgLink() override;

    // Starts connecting (nothing when connecting or connected). `onConnected`
    // or `onLost` tells how it ended.
    void open();
    // Drops the connection; queries waiting fail with `why`.
    void drop(const std::string& why);

    bool connecting() const { return conn_ && !connected_; }
    bool connected() const { return connected_; }
    // Queries given and not answered yet.
    std::size_t pending() const { return queue_.size(); }

    // Runs `sql` (one statement with $1.. parameters, or, without
    // parameters and with `multi`, several) once the ones before have
    // ended. Fails at once when not connected.
    void query(std::string sql, std::vector<SqlParam> params, Done done, bool multi = false);
    // The same, waiting for the answer on the event loop (other events are
    // handled meanwhile; the wait ends by the deadline at the latest).
    SqlResult queryAndWait(std::string sql, std::vector<SqlParam> params);

    std::function<void()> onConnected;
    std::function<void(const std::string& why)> onLost;
    std::function<void(const std::string& channel)> onNotify;

private:
    struct Job {
        std::string sql;
        std::vector<SqlParam> params;
        Done done;
        bool multi = false;
        bool sent = false;
        SqlResult result;
    };
    void pollConnect();
    void watchSocket();
    void readable();
    void writable();
    void sendNext();
    void flush();
    void drain();
    void fail(const std::string& why);
    void armDeadline();

    std::string connectionString_;
    std::chrono::milliseconds deadline_;
    PGconn* conn_ = nullptr;
    bool connected_ = false;
    PostgresPollingStatusType pollWants_ = PGRES_POLLING_WRITING;
    int socket_ = -1;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    QTimer deadlineTimer_;
    std::deque<Job> queue_;
    // Bumped at each drop, so a handler run from a callback can tell the
    // connection it was called for is gone.
    unsigned generation_ = 0;
};

// Whether a query failed because the connection did (cut, the server shut
// down or restarting), not because the server refused it.
bool lostConnection(const SqlResult& result);

// The first line of a libpq message, without its line end.
std::string firstLine(const std::string& message);

}  // namespace quorvin
