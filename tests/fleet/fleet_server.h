// One private PostgreSQL server for the fleet's tests, started once for the
// suite; each test gets an empty schema. Tests that stop the server start it
// again before they end.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>
#include <memory>
#include <string>

#include "fleet/fleet_station.h"
#include "platform/text.h"
#include "tests/support/pg_server.h"
#include "tests/support/recording_traffic.h"

namespace quorvin::testing {

// A sender that records what it was given and answers from a script.
struct ScriptedSender : MessageSender {
    std::vector<SpoolMessage> sent;
    SubmitOutcome next{SubmitOutcome::Status::Sent, {7}, 1, {}};
    std::function<void()> during;  // runs while "the modem" has the message
    SubmitOutcome send(const SpoolMessage& message, const BeforeText& beforeText) override {
        if (!beforeText()) return {SubmitOutcome::Status::NotSent, {}, 0, "no se registró el intento"};
        sent.push_back(message);
        if (during) during();
        return next;
    }
};

// The server of a test suite, started with the suite and stopped after it;
// each test starts on an empty database.
struct SuiteServer {
    void start() {
        if (!PgServer::unavailable().empty()) return;
        server = std::make_unique<PgServer>();
        if (!server->create(error)) server.reset();
    }
    // Skips the test when there are no server binaries; otherwise fails it
    // unless the server runs, and empties the database.
    std::unique_ptr<PgSession> enter() {
        if (!server) return nullptr;
        auto admin = std::make_unique<PgSession>(server->connectionString());
        admin->query("DROP SCHEMA IF EXISTS quorvin CASCADE");
        return admin;
    }
    std::unique_ptr<PgServer> server;
    std::string error;
};

#define QUORVIN_ENTER_SERVER(suite, admin)                                                      \
    do {                                                                                        \
        if (const std::string why = PgServer::unavailable(); !why.empty()) GTEST_SKIP() << why; \
        ASSERT_TRUE(suite.server) << suite.error;                                               \
        admin = suite.enter();                                                                  \
    } while (false)

class FleetServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.server.reset(); }

    void SetUp() override {
        QUORVIN_ENTER_SERVER(suite_, admin_);
        server_ = suite_.server.get();
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override { admin_.reset(); }

    std::string folder() const { return dir_.path().toStdString(); }
    FleetSettings settings(const std::string& station = "norte") const {
        return {server_->connectionString(), station, {}};
    }
    // A station started in `subfolder`, following `log` (kept at the
    // folder's rxsms.dat) when given.
    std::unique_ptr<FleetStation> station(ScriptedSender& sender, const std::string& name = "norte",
                                          const std::string& subfolder = "", const SmsLog* log = nullptr) {
        const std::string where = folder() + subfolder;
        QDir().mkpath(QString::fromStdString(where));
        auto s = std::make_unique<FleetStation>(
            settings(name), where, sender, traffic_, false, SpoolLimits{3, 0},
            FleetTimings{std::chrono::milliseconds(200), std::chrono::milliseconds(100),
                         std::chrono::milliseconds(3000)});
        if (log) s->followLog(*log, where + "/rxsms.dat");
        s->start();
        return s;
    }
    static bool waitUp(FleetStation& s) {
        return QTest::qWaitFor([&] { return s.up(); }, 20000);
    }
    // Traffic lines (UTF-8) that contain `part`.
    int linesWith(const std::string& part) const {
        int n = 0;
        for (const auto& [line, colour] : traffic_.lines)
            if (fromCp1252(line).toStdString().find(part) != std::string::npos) ++n;
        return n;
    }
    std::string allLines() const {
        std::string out;
        for (const auto& [line, colour] : traffic_.lines) out += fromCp1252(line).toStdString() + "\n";
        return out;
    }
    int count(const std::string& sql) { return std::stoi(admin_->value(sql)); }
    void restartServer(bool immediate = true) {
        admin_.reset();
        std::string error;
        ASSERT_TRUE(server_->stop(error, immediate)) << error;
        ASSERT_TRUE(server_->start(error)) << error;
        admin_ = std::make_unique<PgSession>(server_->connectionString());
    }

    static inline SuiteServer suite_;
    PgServer* server_ = nullptr;
    std::unique_ptr<PgSession> admin_;
    QTemporaryDir dir_;
    RecordingTraffic traffic_;
};

}  // namespace quorvin::testing
