// The fleet on a real server: the schema made and refused, received messages
// inserted once each and in order (also across an outage and a restart),
// outgoing rows taken once, their outcomes written back, the crash rule, and
// two stations racing for the same rows.
#include <QDir>
#include <QFile>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "fleet/fleet_outbox.h"
#include "fleet/fleet_schema.h"
#include "fleet/log_tail.h"
#include "inbox/sms_log.h"
#include "tests/fleet/fleet_server.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

using FleetStore = FleetServer;

ReceivedMessage message(int n) {
    return {"+54911555" + std::to_string(n), "26/12/15,10:30:00-12",
            "Mensaje " + std::to_string(n) + "\r\nL\xEDnea"};
}

TEST_F(FleetStore, TheSchemaIsMadeOnceEvenByStationsStartingTogether) {
    ScriptedSender a, b;
    auto one = station(a, "norte", "/a");
    auto two = station(b, "sur", "/b");
    ASSERT_TRUE(waitUp(*one)) << allLines();
    ASSERT_TRUE(waitUp(*two)) << allLines();
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.schema_version"), latestFleetSchema());
    EXPECT_EQ(count("SELECT max(version) FROM quorvin.schema_version"), latestFleetSchema());
    EXPECT_EQ(linesWith("conectada a la base de datos"), 2);
}

TEST_F(FleetStore, ADatabaseNewerThanTheProgramIsRefusedOnce) {
    admin_->query("CREATE SCHEMA quorvin");
    admin_->query(
        "CREATE TABLE quorvin.schema_version (version integer PRIMARY KEY, applied_at timestamptz)");
    admin_->query("INSERT INTO quorvin.schema_version VALUES ($1, now())",
                  {std::to_string(latestFleetSchema() + 1)});
    ScriptedSender sender;
    auto s = station(sender);
    const std::string want = newerSchemaText(latestFleetSchema() + 1, latestFleetSchema());
    ASSERT_TRUE(QTest::qWaitFor([&] { return linesWith(want) == 1; }, 20000)) << allLines();
    // Not tried again: the program must be updated first.
    QTest::qWait(500);
    EXPECT_EQ(linesWith(want), 1);
    EXPECT_FALSE(s->up());
    EXPECT_EQ(linesWith("no se puede llegar"), 0) << allLines();
}

TEST_F(FleetStore, ReceivedMessagesGoInOnceEachInOrderWithTheirExactText) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    for (int i = 0; i < 5; ++i) s->messageSaved(message(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 5; }, 20000));
    const auto rows = admin_->query("SELECT station, sender, stamp, body FROM quorvin.received ORDER BY id");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i][0], "norte");
        EXPECT_EQ(rows[i][1], "+54911555" + std::to_string(i));
        EXPECT_EQ(rows[i][2], "26/12/15,10:30:00-12");
        EXPECT_EQ(rows[i][3], "Mensaje " + std::to_string(i) + "\r\nLínea");
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return s->backlog() == 0; }, 20000));
    EXPECT_EQ(QFileInfo(QString::fromStdString(folder() + "/flota-recibidos.dat")).size(), 0);
}

TEST_F(FleetStore, AnOutageKeepsMessagesQueuedAndSaysSoOnceEachWay) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    s->messageSaved(message(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 1; }, 20000));
    admin_.reset();
    std::string error;
    ASSERT_TRUE(server_->stop(error, true)) << error;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->up(); }, 20000));
    for (int i = 1; i < 4; ++i) s->messageSaved(message(i));
    EXPECT_EQ(s->backlog(), 3u);
    // Tried again every 100 ms while it is down: said once all the same.
    QTest::qWait(600);
    EXPECT_EQ(linesWith("no se puede llegar a la base de datos"), 1) << allLines();
    ASSERT_TRUE(server_->start(error)) << error;
    admin_ = std::make_unique<PgSession>(server_->connectionString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 4; }, 20000));
    EXPECT_EQ(linesWith("la base de datos responde de nuevo"), 1) << allLines();
    EXPECT_EQ(admin_->value("SELECT string_agg(sender, ' ' ORDER BY id) FROM quorvin.received"),
              "+549115550 +549115551 +549115552 +549115553");
}

// A kill after the insert and before the queue was emptied: the next start
// sends the same lines again, which add nothing.
TEST_F(FleetStore, LinesSentAgainAfterAKillAddNoRows) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    // The lock holds the inserts until the commit below.
    admin_->query("BEGIN");
    admin_->query("LOCK TABLE quorvin.received IN EXCLUSIVE MODE");
    for (int i = 0; i < 3; ++i) s->messageSaved(message(i));
    QFile::copy(QString::fromStdString(folder() + "/flota-recibidos.dat"),
                QString::fromStdString(folder() + "/copia.dat"));
    admin_->query("COMMIT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 3; }, 20000));
    s.reset();
    QFile::remove(QString::fromStdString(folder() + "/flota-recibidos.dat"));
    QFile::rename(QString::fromStdString(folder() + "/copia.dat"),
                  QString::fromStdString(folder() + "/flota-recibidos.dat"));
    s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->backlog() == 0; }, 20000));
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.received"), 3);
}

// The log keeps a message and the program dies before the fleet's queue has
// it: the next start finds the entry after the last one queued and sends it,
// once however often the station starts again. Also when the log was emptied
// ("Borrar SMS") before the message came.
TEST_F(FleetStore, AnEntryTheLogKeptBeforeAKillReachesTheFleetOnce) {
    const QString logPath = QString::fromStdString(folder() + "/rxsms.dat");
    SmsLog log;
    ASSERT_EQ(log.load(logPath), SmsLog::LoadOutcome::Missing);
    ASSERT_TRUE(log.save(logPath));
    const auto keep = [&](int i) {
        const ReceivedMessage m = message(i);
        log.append(formatSmsEntry(m.sender, m.stamp, m.body));
        EXPECT_TRUE(log.save(logPath));
        return m;
    };
    ScriptedSender sender;
    auto s = station(sender, "norte", "", &log);
    ASSERT_TRUE(waitUp(*s));
    s->messageSaved(keep(0));
    s->messageSaved(keep(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->backlog() == 0; }, 20000));
    keep(2);  // in the log; the queue never heard of it
    s.reset();
    const auto restart = [&] {
        SmsLog again;
        EXPECT_EQ(again.load(logPath), SmsLog::LoadOutcome::Loaded);
        auto next = station(sender, "norte", "", &again);
        EXPECT_TRUE(waitUp(*next));
        EXPECT_TRUE(QTest::qWaitFor([&] { return next->backlog() == 0; }, 20000));
    };
    restart();
    EXPECT_EQ(linesWith("1 mensaje(s) de " + logPath.toStdString() + " que no llegaron"), 1) << allLines();
    restart();
    EXPECT_EQ(admin_->value("SELECT string_agg(sender, ' ' ORDER BY id) FROM quorvin.received"),
              "+549115550 +549115551 +549115552");
    EXPECT_EQ(admin_->value("SELECT body FROM quorvin.received WHERE sender = '+549115552'"),
              "Mensaje 2\r\nLínea");

    // "Borrar SMS", then a message the queue never heard of.
    ASSERT_EQ(log.load(logPath), SmsLog::LoadOutcome::Loaded);
    log.clear();
    keep(3);
    restart();
    restart();
    EXPECT_EQ(admin_->value("SELECT string_agg(sender, ' ' ORDER BY id) FROM quorvin.received"),
              "+549115550 +549115551 +549115552 +549115553");

    // Replaced by another, longer log: its messages are not sent.
    std::string other;
    for (int i = 10; i < 20; ++i) other += formatSmsEntry("+" + std::to_string(i), "s", "otro");
    std::ofstream(logPath.toStdString(), std::ios::trunc) << other;
    restart();
    restart();
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.received"), 4);
    EXPECT_EQ(linesWith("no es el registro que se siguió"), 1) << allLines();
}

// An entry queued again after the database has it (the queue's file as an
// earlier run left it) has the key it had when it was saved: no second row.
TEST_F(FleetStore, AnEntryQueuedAgainHasItsKeyAndAddsNoRow) {
    const QString logPath = QString::fromStdString(folder() + "/rxsms.dat");
    SmsLog log;
    ASSERT_EQ(log.load(logPath), SmsLog::LoadOutcome::Missing);
    ASSERT_TRUE(log.save(logPath));
    ScriptedSender sender;
    {
        auto s = station(sender, "norte", "", &log);
        ASSERT_TRUE(waitUp(*s));
        const ReceivedMessage m = message(7);
        log.append(formatSmsEntry(m.sender, m.stamp, m.body));
        ASSERT_TRUE(log.save(logPath));
        s->messageSaved(m);
        ASSERT_TRUE(QTest::qWaitFor([&] { return s->backlog() == 0; }, 20000));
    }
    std::ofstream(folder() + "/flota-recibidos.dat", std::ios::trunc) << markLine({0, ""});
    SmsLog again;
    ASSERT_EQ(again.load(logPath), SmsLog::LoadOutcome::Loaded);
    auto s = station(sender, "norte", "", &again);
    EXPECT_EQ(s->backlog(), 1u);
    ASSERT_TRUE(waitUp(*s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->backlog() == 0; }, 20000));
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.received"), 1);
}

// Inserts an outgoing row as another system would; returns its id.
std::string insertRow(PgSession& db, const std::string& number, const std::string& body,
                      const std::string& station = "", const std::string& delay = "0") {
    return db.value(
        "INSERT INTO quorvin.outbox (number, body, station, not_before) "
        "VALUES ($1, $2, nullif($3, ''), now() + $4::integer * interval '1 second') RETURNING id",
        {number, body, station, delay});
}

TEST_F(FleetStore, RowsAreSentOnceWithTheirOutcomeAndRowsForOthersWait) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    const std::string mine = insertRow(*admin_, "+5491155550100", "Cañería rota");
    const std::string theirs = insertRow(*admin_, "+5491155550101", "Para el sur", "sur");
    const std::string named = insertRow(*admin_, "5550102", "Para el norte", "norte");
    const std::string later = insertRow(*admin_, "5550103", "Más tarde", "", "3600");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    sender.next = {SubmitOutcome::Status::Sent, {12, 13}, 2, {}};
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(10)), 2);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0], (SpoolMessage{"+5491155550100", "Cañería rota"}));
    EXPECT_EQ(sender.sent[1], (SpoolMessage{"5550102", "Para el norte"}));
    const auto row = admin_->query(
        "SELECT state, claimed_by, reference, parts, tries, finished_at IS NOT NULL FROM quorvin.outbox "
        "WHERE id = $1",
        {mine});
    EXPECT_EQ(row[0], (std::vector<std::string>{"enviado", "norte", "12,13", "2", "1", "t"}));
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {theirs}), "pendiente");
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {later}), "pendiente");
    EXPECT_FALSE(s->outbox().due());
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(10)), 0);
    EXPECT_EQ(sender.sent.size(), 2u);
}

TEST_F(FleetStore, ANewRowWakesTheStationWithoutPolling) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(10)), 0);
    ASSERT_FALSE(s->outbox().due());
    insertRow(*admin_, "5550100", "Hola");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(10)), 1);
}

struct OutcomeCase {
    const char* why;
    SubmitOutcome outcome;
    int runs;                       // tries given
    std::vector<std::string> want;  // state, tries, reason
};

TEST_F(FleetStore, OutcomesAreWrittenBack) {
    const OutcomeCase cases[] = {
        {"refused once: back for any station",
         {SubmitOutcome::Status::NotSent, {}, 0, "el módem respondió «ERROR»"},
         1,
         {"pendiente", "1", "el módem respondió «ERROR»"}},
        {"refused three times: failed",
         {SubmitOutcome::Status::NotSent, {}, 0, "el módem respondió «ERROR»"},
         3,
         {"fallido", "3", "el módem no aceptó el mensaje en 3 intentos: el módem respondió «ERROR»"}},
        {"no answer to the text",
         {SubmitOutcome::Status::Uncertain, {}, 0, "el módem no respondió"},
         1,
         {"posiblemente enviado", "1", "posiblemente enviado: el módem no respondió"}},
        {"a character the modem lacks",
         {SubmitOutcome::Status::Unsendable, {}, 0, "falta «☃»"},
         1,
         {"fallido", "1", "falta «☃»"}},
    };
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        admin_->query("DELETE FROM quorvin.outbox");
        const std::string id = insertRow(*admin_, "5550100", "Hola");
        sender.next = c.outcome;
        for (int i = 0; i < c.runs; ++i) {
            s->outbox().notified();
            s->runOutbox(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(admin_->query("SELECT state, tries, reason FROM quorvin.outbox WHERE id = $1", {id})[0],
                  c.want);
    }
}

TEST_F(FleetStore, ARowAKillLeftOpenIsPossiblySentNeverSentAgain) {
    {
        ScriptedSender sender;
        auto s = station(sender);
        ASSERT_TRUE(waitUp(*s));
    }
    const std::string open = insertRow(*admin_, "5550100", "Abierto");
    const std::string other = insertRow(*admin_, "5550101", "De otra estación");
    admin_->query(
        "UPDATE quorvin.outbox SET state = 'enviando', claimed_by = 'norte', tries = 1 WHERE id = $1",
        {open});
    admin_->query("UPDATE quorvin.outbox SET state = 'enviando', claimed_by = 'sur', tries = 1 WHERE id = $1",
                  {other});
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {open}) != "enviando"; },
        20000));
    s->runOutbox(std::chrono::seconds(5));
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {open}),
              "posiblemente enviado");
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {other}), "enviando")
        << "another station's open try is its own";
    EXPECT_EQ(linesWith("quedan como «posiblemente enviado»"), 1) << allLines();
}

TEST_F(FleetStore, TheServerGoneDuringASendKeepsTheOutcomeUntilItIsBack) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    const std::string id = insertRow(*admin_, "5550100", "Hola");
    sender.during = [&] {
        sender.during = nullptr;
        restartServer();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    s->runOutbox(std::chrono::seconds(5));
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(s->outbox().unwritten(), 1u);
    ASSERT_TRUE(waitUp(*s));
    s->runOutbox(std::chrono::seconds(5));
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {id}), "enviado");
    EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(FleetStore, TwoRunningStationsCannotShareAName) {
    ScriptedSender a, b;
    auto one = station(a, "norte", "/a");
    ASSERT_TRUE(waitUp(*one));
    auto two = station(b, "norte", "/b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return linesWith("usa el nombre «norte»") == 1; }, 20000))
        << allLines();
    EXPECT_FALSE(two->up());
}

// The claim as two stations make it at once, each on its own connection and
// thread, for a thousand rows: every row is taken exactly once.
TEST_F(FleetStore, TwoStationsRacingForAThousandRowsTakeEachOnce) {
    ScriptedSender sender;
    {
        auto s = station(sender);
        ASSERT_TRUE(waitUp(*s));
    }
    constexpr int kRows = 1000;
    admin_->query(
        "INSERT INTO quorvin.outbox (number, body) SELECT '5550100', 'M' || g FROM generate_series(1, "
        "$1::integer) g",
        {std::to_string(kRows)});
    std::vector<std::string> taken[2];
    std::atomic<bool> failed{false};
    const auto claimAll = [&](int who) {
        try {
            PgSession db(server_->connectionString());
            const std::string name = who == 0 ? "norte" : "sur";
            while (true) {
                const auto rows = db.query(OutboxSql::kClaim, {name});
                if (rows.empty()) break;
                taken[who].push_back(rows[0][2]);
                db.query("UPDATE quorvin.outbox SET state = 'enviado' WHERE id = $1", {rows[0][0]});
            }
        } catch (const std::exception&) {
            failed = true;
        }
    };
    std::thread one(claimAll, 0), two(claimAll, 1);
    one.join();
    two.join();
    ASSERT_FALSE(failed);
    std::set<std::string> all(taken[0].begin(), taken[0].end());
    all.insert(taken[1].begin(), taken[1].end());
    EXPECT_EQ(taken[0].size() + taken[1].size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kRows)) << "a row taken twice";
    EXPECT_GT(taken[0].size(), 0u);
    EXPECT_GT(taken[1].size(), 0u);
    RecordProperty("norte", static_cast<int>(taken[0].size()));
}

}  // namespace

namespace {

// The station's connection is cut by the server while its statement waits
// behind a lock the test holds: the claim or the insert is undone with the
// connection, and the work is done once when the connection is back.
TEST_F(FleetStore, AConnectionCutDuringAClaimOrAnInsertLosesAndDoublesNothing) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    const std::string id = insertRow(*admin_, "5550100", "Hola");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    PgSession cutter(server_->connectionString());
    const auto cutWhenWaiting = [&] {
        return QTest::qWaitFor(
            [&] {
                return cutter.value(
                           "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                           "WHERE application_name = 'quorvin' AND wait_event_type = 'Lock'") != "0";
            },
            5000);
    };
    bool cut = false;
    admin_->query("BEGIN");
    admin_->query("LOCK TABLE quorvin.outbox IN ACCESS EXCLUSIVE MODE");
    QTimer::singleShot(0, [&] {
        cut = cutWhenWaiting();
        admin_->query("COMMIT");
    });
    s->runOutbox(std::chrono::seconds(5));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {id}), "pendiente");
    ASSERT_TRUE(waitUp(*s));
    s->runOutbox(std::chrono::seconds(5));
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {id}), "enviado");

    admin_->query("BEGIN");
    admin_->query("LOCK TABLE quorvin.received IN ACCESS EXCLUSIVE MODE");
    s->messageSaved(message(1));
    cut = cutWhenWaiting();
    admin_->query("COMMIT");
    ASSERT_TRUE(cut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->backlog() == 0; }, 20000));
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.received"), 1);
    EXPECT_EQ(linesWith("no se puede llegar a la base de datos"), 2) << allLines();
    EXPECT_EQ(linesWith("responde de nuevo"), 2) << allLines();
}

// The server stopped while an insert waits: the rows wait too, and the
// traffic log says only that the database cannot be reached, then that it is
// back; the rows go in once.
TEST_F(FleetStore, AServerStoppedDuringAnInsertIsOnlyAnOutage) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    {
        PgSession locker(server_->connectionString());
        locker.query("BEGIN");
        locker.query("LOCK TABLE quorvin.received IN ACCESS EXCLUSIVE MODE");
        s->messageSaved(message(1));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return admin_->value(
                           "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                           "'quorvin' AND wait_event_type = 'Lock'") != "0";
            },
            5000));
        admin_.reset();
        std::string error;
        ASSERT_TRUE(server_->stop(error, false)) << error;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->up(); }, 20000));
    s->messageSaved(message(2));
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    admin_ = std::make_unique<PgSession>(server_->connectionString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->up() && s->backlog() == 0; }, 20000));
    EXPECT_EQ(admin_->value("SELECT string_agg(sender, ' ' ORDER BY id) FROM quorvin.received"),
              "+549115551 +549115552");
    EXPECT_EQ(linesWith("no se puede llegar a la base de datos"), 1) << allLines();
    EXPECT_EQ(linesWith("responde de nuevo"), 1) << allLines();
    EXPECT_EQ(linesWith("no aceptó"), 0) << allLines();
}

// The claim is made in the database but its answer never comes (the
// server took longer than the deadline, the station dropped the
// connection): once connected again the row waits as before, and goes once.
TEST_F(FleetStore, AClaimWhoseAnswerWasLostWaitsAgain) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    const std::string id = insertRow(*admin_, "5550100", "Hola");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    admin_->query(
        "CREATE FUNCTION quorvin.slow() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_sleep(4); RETURN NEW; END $$");
    admin_->query(
        "CREATE TRIGGER slow BEFORE UPDATE ON quorvin.outbox FOR EACH ROW "
        "WHEN (NEW.state = 'enviando') EXECUTE FUNCTION quorvin.slow()");
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(sender.sent.empty());
    const auto state = [&] { return admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {id}); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return state() == "enviando"; }, 20000)) << state();
    admin_->query("DROP TRIGGER slow ON quorvin.outbox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->up() && state() == "pendiente"; }, 20000)) << state();
    EXPECT_EQ(admin_->value("SELECT tries FROM quorvin.outbox WHERE id = $1", {id}), "0");
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(10)), 1);
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(state(), "enviado");
}

}  // namespace

namespace {

// The roles file as an administrator runs it: a station logged in as
// quorvin_estacion makes the schema and sends; a system logged in as
// quorvin_remitente inserts rows and can change nothing else; the station
// can create nothing outside its schema.
TEST_F(FleetStore, TheRolesFileGivesEachRoleWhatItNeedsAndNoMore) {
    std::ifstream in(QUORVIN_ROLES_SQL);
    std::stringstream sql;
    sql << in.rdbuf();
    ASSERT_FALSE(sql.str().empty());
    admin_->script(sql.str());
    struct Cleanup {
        PgSession& admin;
        ~Cleanup() {
            admin.script(
                "DROP SCHEMA IF EXISTS quorvin CASCADE; DROP OWNED BY quorvin_estacion, quorvin_remitente, "
                "quorvin_lector; DROP ROLE quorvin_estacion, quorvin_remitente, quorvin_lector;");
        }
    } cleanup{*admin_};

    ScriptedSender sender;
    auto s = std::make_unique<FleetStation>(
        FleetSettings{server_->connectionString("quorvin_estacion"), "norte", {}}, folder(), sender, traffic_,
        false);
    s->start();
    ASSERT_TRUE(waitUp(*s)) << allLines();

    PgSession remitente(server_->connectionString("quorvin_remitente"));
    const std::string id = insertRow(remitente, "5550100", "Hola");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    EXPECT_EQ(s->runOutbox(std::chrono::seconds(5)), 1);
    EXPECT_EQ(remitente.value("SELECT state FROM quorvin.outbox WHERE id = $1", {id}), "enviado");
    struct Refused {
        PgSession& who;
        const char* sql;
    };
    PgSession estacion(server_->connectionString("quorvin_estacion"));
    PgSession lector(server_->connectionString("quorvin_lector"));
    const Refused refused[] = {
        {remitente, "UPDATE quorvin.outbox SET state = 'pendiente'"},
        {remitente, "DELETE FROM quorvin.outbox"},
        {remitente, "INSERT INTO quorvin.outbox (number, body, state) VALUES ('1', 'x', 'enviado')"},
        {remitente, "SELECT count(*) FROM quorvin.received"},
        {lector, "INSERT INTO quorvin.outbox (number, body) VALUES ('1', 'x')"},
        {estacion, "CREATE TABLE public.otra (x integer)"},
        {estacion, "CREATE ROLE otra"},
    };
    for (const auto& r : refused) EXPECT_THROW(r.who.query(r.sql), std::runtime_error) << r.sql;
    EXPECT_EQ(lector.value("SELECT count(*) FROM quorvin.outbox"), "1");
}

}  // namespace

namespace {

// Closing the station (SIGTERM) while the modem has a message: the outcome
// is written before the connection closes, so a text that never went is
// back for the next try rather than left as possibly sent.
TEST_F(FleetStore, ClosingDuringASendWritesItsOutcomeFirst) {
    ScriptedSender sender;
    auto s = station(sender);
    ASSERT_TRUE(waitUp(*s));
    const std::string first = insertRow(*admin_, "5550100", "Uno");
    insertRow(*admin_, "5550101", "Dos");
    sender.next = {SubmitOutcome::Status::NotSent, {}, 0, "el puerto se cerró"};
    sender.during = [&] { s->close(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->outbox().due(); }, 20000));
    s->runOutbox(std::chrono::seconds(5));
    EXPECT_EQ(sender.sent.size(), 1u) << "nothing more is taken once closed";
    EXPECT_EQ(admin_->value("SELECT state FROM quorvin.outbox WHERE id = $1", {first}), "pendiente");
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.outbox WHERE state = 'pendiente'"), 2);
    EXPECT_FALSE(s->link().connected());
}

}  // namespace
