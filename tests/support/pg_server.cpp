/*
 * Runs a throwaway PostgreSQL server for tests through its command-line tools and queries it
 * through libpq. create() makes a temporary folder, fills it with initdb and starts the server;
 * stop() and start() can then alternate on the same data until the destructor deletes the folder.
 * Sessions connect through connectionString(), which points at the socket in that folder. Server
 * methods return false and fill `error`, while sessions throw std::runtime_error.
 */
#include "tests/support/pg_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <stdexcept>

namespace quorvin::testing {

namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";

// The user the server runs as when we are root.
const passwd* serverUser() {
    // PostgreSQL refuses to run as root. Null means either that no switch is needed or that root
    // has neither account; unavailable() tells the two apart.
    if (::geteuid() != 0) return nullptr;
    if (const passwd* pw = ::getpwnam("postgres")) return pw;
    return ::getpwnam("nobody");
}

}  // namespace

std::string PgServer::unavailable() {
    for (const char* tool : {"initdb", "pg_ctl", "postgres"})
        if (::access((kBin + tool).c_str(), X_OK) != 0)
            return "PostgreSQL 15 is not installed (" + kBin + tool + " missing): run scripts/setup.sh";
    if (::geteuid() == 0 && !serverUser()) return "running as root without a 'postgres' or 'nobody' user";
    return {};
}

PgServer::~PgServer() {
    std::string ignored;
    if (running_) stop(ignored, true);
    if (!folder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

// Runs command[0] with the rest as its arguments. As root, {initdb, -D, dir} becomes runuser -u
// postgres -- initdb -D dir. No shell splits the arguments here, so one holding spaces stays
// whole.
bool PgServer::run(const std::vector<std::string>& command, std::string& error) const {
    QStringList arguments;
    QString program;
    if (const passwd* pw = serverUser()) {
        program = QStringLiteral("runuser");
        arguments << QStringLiteral("-u") << QString::fromUtf8(pw->pw_name) << QStringLiteral("--");
        arguments << QString::fromStdString(command[0]);
    } else {
        program = QString::fromStdString(command[0]);
    }
    for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QString::fromStdString(folder_));
    process.start(program, arguments);
    // The 120 s outlast the 60 s given to pg_ctl, so pg_ctl gives up first and its own message
    // reaches `error`.
    if (!process.waitForStarted(30000) || !process.waitForFinished(120000)) {
        error = command[0] + " did not run: " + process.errorString().toStdString();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = command[0] + " failed: " + process.readAll().toStdString();
        return false;
    }
    return true;
}

bool PgServer::create(std::string& error, bool durable) {
    durable_ = durable;
    char name[] = "/tmp/quorvin-pg-XXXXXX";
    if (!::mkdtemp(name)) {
        error = "mkdtemp failed";
        return false;
    }
    folder_ = name;
    // mkdtemp leaves the folder open to its owner alone, so under root the server's user could not
    // create data in it.
    if (const passwd* pw = serverUser()) {
        if (::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error = "chown failed";
            return false;
        }
    }
    if (!run({kBin + "initdb", "-D", folder_ + "/data", "-U", "quorvin", "-A", "trust", "-E", "UTF8",
              "--no-locale", "--no-sync"},
             error))
        return false;
    return start(error);
}

bool PgServer::start(std::string& error) {
    // The empty listen_addresses turns TCP off and -k puts the socket in this folder, so servers
    // of parallel tests do not compete for a port.
    std::string options = "-c listen_addresses='' -k " + folder_;
    // Without syncs a stopped server still keeps what it committed (the
    // system has it); a crash of the machine is not what the tests play.
    if (!durable_) options += " -c fsync=off -c full_page_writes=off";
    if (!run({kBin + "pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "-o",
              options, "start"},
             error))
        return false;
    running_ = true;
    return true;
}

// A fast stop rolls back open transactions and shuts down in order; an immediate one skips the
// checkpoint, so the next start recovers from the log as after a crash.
bool PgServer::stop(std::string& error, bool immediate) {
    if (!run({kBin + "pg_ctl", "-D", folder_ + "/data", "-w", "-t", "60", "-m",
              immediate ? "immediate" : "fast", "stop"},
             error))
        return false;
    // Reached only on success: after a failed stop the destructor still tries again.
    running_ = false;
    return true;
}

std::string PgServer::connectionString(const std::string& user) const {
    // libpq takes a host that begins with a slash as a socket folder.
    return "host=" + folder_ + " dbname=postgres user=" + user;
}

PgSession::PgSession(const std::string& connectionString) {
    conn_ = PQconnectdb(connectionString.c_str());
    if (PQstatus(conn_) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect: ") + PQerrorMessage(conn_));
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

PgSession::~PgSession() { PQfinish(conn_); }

// Takes one statement, with `params` as text for $1, $2 and so on. A NULL in the result reads as
// an empty string.
std::vector<std::vector<std::string>> PgSession::query(const std::string& sql,
                                                       const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // Copied first, because PQclear frees the message.
        const std::string why = PQresultErrorMessage(result);
        PQclear(result);
        throw std::runtime_error(why);
    }
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(result); ++c) row.emplace_back(PQgetvalue(result, r, c));
        rows.push_back(std::move(row));
    }
    PQclear(result);
    return rows;
}

// Unlike query(), accepts several statements separated by semicolons; without explicit transaction
// commands they take effect together or not at all.
void PgSession::script(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const std::string why = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(why);
}

std::string PgSession::value(const std::string& sql, const std::vector<std::string>& params) {
    const auto rows = query(sql, params);
    if (rows.empty() || rows[0].empty()) throw std::runtime_error("no rows: " + sql);
    return rows[0][0];
}

}  // namespace quorvin::testing
