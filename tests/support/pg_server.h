// A private PostgreSQL server for one test: a cluster made with initdb in a
// temporary folder, listening on a Unix socket there and on no TCP port,
// started and stopped with pg_ctl. Run as root (as CI does), the server runs
// as the user "postgres" (or "nobody"), since PostgreSQL refuses root.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace quorvin::testing {

class PgServer {
public:
    // Why no server can be started here (the binaries are missing); empty when one can.
    static std::string unavailable();

    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Makes the cluster and starts it; false with `error`. `durable`: the
    // server syncs as in production (benchmarks); otherwise it skips syncs.
    bool create(std::string& error, bool durable = false);
    bool start(std::string& error);
    // `immediate`: as a crash (no shutdown checkpoint).
    bool stop(std::string& error, bool immediate = false);

    // A libpq connection string for `user` (the cluster's superuser by default).
    std::string connectionString(const std::string& user = "quorvin") const;
    const std::string& folder() const { return folder_; }

private:
    bool run(const std::vector<std::string>& command, std::string& error) const;

    std::string folder_;
    bool running_ = false;
    bool durable_ = false;
};

// A blocking connection for the test's own checks; fails the test when it
// cannot connect.
class PgSession {
public:
    explicit PgSession(const std::string& connectionString);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    // Runs `sql` (with text parameters); the rows' values, or throws with the server's message.
    std::vector<std::vector<std::string>> query(const std::string& sql,
                                                const std::vector<std::string>& params = {});
    // Runs several statements at once (a file of SQL), or throws.
    void script(const std::string& sql);
    // The first value of the first row.
    std::string value(const std::string& sql, const std::vector<std::string>& params = {});
    PGconn* raw() { return conn_; }

private:
    PGconn* conn_ = nullptr;
};

}  // namespace quorvin::testing
