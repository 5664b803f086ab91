// The fleet under load: 4 headless stations, each on its own simulated modem,
// against one PostgreSQL server of our own (syncing as in production).
// Outgoing rows are inserted at once and taken by whichever station claims
// them; incoming messages arrive at the four modems meanwhile. Checked:
// every row sent once (the modems' submissions) and every message stored
// once. Measured: claims per second over the whole fleet, the delay from a
// message's save to its row (insert latency), and the stations' CPU per
// message; then one station sends its share of the rows through the spool
// folder instead, for the same work on one machine.
//
//   fleet_bench [ROWS [MESSAGES]]     (default 10000 and 2000)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "bench/bench_support.h"
#include "fleet/fleet_outbox.h"
#include "fleet/fleet_schema.h"
#include "settings/registry.h"
#include "tests/support/pg_server.h"
#include "tools/modemsim/sim_modem.h"

using namespace quorvin;
using quorvin::testing::PgServer;
using quorvin::testing::PgSession;

namespace {

// The per-station line of the report prints four fixed fields, so it has to change along with this
// number.
constexpr int kStations = 4;

// The stored size includes the terminating null, hence the one added.
void writeString(const char* section, const char* name, const std::string& value) {
    appRegWriteValue(section, name, value.c_str(), static_cast<uint32_t>(value.size() + 1), REG_SZ);
}

// CPU seconds a process has used so far (user and system).
double processCpu(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses, and it may itself contain spaces or
    // parentheses. Parsing therefore starts after the last ")", two characters on, at field 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks per second, 150 and
    // 50 give 2.0 seconds.
    for (int i = 3; fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Members are destroyed in reverse order, so the process object goes before the modem it talks to.
// The modem also outlives a restart: the spool run starts a new process on the modem of the first
// station.
struct Station {
    std::unique_ptr<modemsim::SimModem> sim;
    QString folder, config;
    std::unique_ptr<QProcess> process;
};

// Writes the settings of a station in its own store.
void configure(const Station& s, const std::string& name, const std::string& database,
               const std::string& spool) {
    // This changes the benchmark's own environment, so the registry calls below write into this
    // station's store. start() hands the same path to the child, which then reads what was written
    // here.
    qputenv("XDG_CONFIG_HOME", s.config.toLocal8Bit());
    appRegWriteDword("COMM", "Port", 0);
    writeString("PORTS", "COM1", s.sim->devicePath());
    // An empty argument leaves its section unwritten. The fleet run passes a database and no
    // spool; the later single-station run passes a spool and no database.
    if (!database.empty()) {
        writeString("FLEET", "Database", database);
        writeString("FLEET", "Station", name);
    }
    if (!spool.empty()) writeString("SPOOL", "Folder", spool);
}

void start(Station& s, const QString& program) {
    s.process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.config);
    s.process->setProcessEnvironment(env);
    // The child's output goes to a file in its folder, which keeps it out of the report printed
    // here.
    s.process->setStandardOutputFile(s.folder + "/salida.txt");
    s.process->start(program, {"--headless", "--dir", s.folder});
    s.process->waitForStarted(10000);
}

double stop(Station& s) {
    // The reading comes before the process is ended, because its /proc entry disappears once it
    // has exited and been waited for, and processCpu would then return 0. CPU spent on shutting
    // down is thus not counted.
    const double cpu = processCpu(s.process->processId());
    s.process->terminate();
    if (!s.process->waitForFinished(20000)) s.process->kill();
    return cpu;
}

int count(PgSession& db, const std::string& sql) { return std::stoi(db.value(sql)); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvin"));
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
    // A machine that cannot run the server counts as skipped, with exit status 0, not as a
    // failure.
    if (const std::string why = PgServer::unavailable(); !why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    const QString program = QCoreApplication::applicationDirPath() + "/../quorvin";
    PgServer server;
    std::string error;
    if (!server.create(error, true)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The claim alone, as fast as the server takes it: four connections
    // racing for the rows, each claim followed by its outcome, no modem.
    {
        PgSession setup(server.connectionString());
        // The primary key refuses an id entered a second time, so a row handed to two connections
        // cannot pass unnoticed.
        setup.script(
            "CREATE SCHEMA quorvin_claims; CREATE TABLE quorvin_claims.done (id bigint PRIMARY KEY)");
    }
    double claimRate = 0;
    {
        std::string schema;
        for (const auto& m : fleetMigrations()) schema += m;
        PgSession setup(server.connectionString());
        // The migrations are joined into the body of one DO block, so they run as a single
        // statement. Dollar quoting lets their text contain single quotes as it stands.
        setup.script("CREATE SCHEMA quorvin; DO $x$ BEGIN " + schema + " END $x$;");
        setup.query(
            "INSERT INTO quorvin.outbox (number, body) SELECT '5550100', 'C' || g FROM generate_series(1, "
            "$1::integer) g",
            {std::to_string(rows)});
        QElapsedTimer claims;
        claims.start();
        std::vector<std::thread> racers;
        std::atomic<int> taken{0};
        // The loop index is captured by value because it changes while the threads run. The rest
        // is captured by reference and stays alive until the joins below.
        for (int i = 0; i < kStations; ++i)
            racers.emplace_back([&, i] {
                PgSession db(server.connectionString());
                const std::string name = "c" + std::to_string(i);
                while (true) {
                    // An empty result means there was nothing left to claim, and it ends this
                    // racer. Otherwise the first column of the first row is the id used by the two
                    // statements that follow.
                    const auto got = db.query(OutboxSql::kClaim, {name});
                    if (got.empty()) break;
                    db.query("UPDATE quorvin.outbox SET state = 'enviado' WHERE id = $1", {got[0][0]});
                    db.query("INSERT INTO quorvin_claims.done VALUES ($1)", {got[0][0]});
                    ++taken;
                }
            });
        for (auto& t : racers) t.join();
        // The clock started before the threads opened their connections, so that time is included.
        // For example, 10000 rows in 2.5 s give 4000 claims per second.
        claimRate = taken / (bench::ms(claims) / 1000.0);
        const int distinct = count(setup, "SELECT count(*) FROM quorvin_claims.done");
        std::printf(
            "claims without modems: %d connections, %d rows taken, %d distinct: %.0f claims per second\n",
            kStations, taken.load(), distinct, claimRate);
        // Both schemas are dropped so that the stations begin without the rows and tables of this
        // first measurement.
        setup.script("DROP SCHEMA quorvin CASCADE; DROP SCHEMA quorvin_claims CASCADE");
    }

    QTemporaryDir dir;
    Station stations[kStations];
    for (int i = 0; i < kStations; ++i) {
        Station& s = stations[i];
        s.sim = std::make_unique<modemsim::SimModem>();
        s.sim->setEcho(false);
        s.sim->setCapacity(1000);
        s.folder = dir.path() + "/s" + QString::number(i);
        s.config = s.folder + "/config";
        QDir().mkpath(s.config);
        configure(s, "estacion-" + std::to_string(i), server.connectionString(), "");
    }
    for (auto& s : stations) start(s, program);
    PgSession db(server.connectionString());
    // A query that throws counts as "not yet" and is tried again until the time runs out. This
    // matters at start-up, when the tables asked about may not exist, since the schema has just
    // been dropped. qWaitFor keeps processing Qt events between tries.
    const auto waitFor = [&](const std::function<bool()>& done, int seconds) {
        return QTest::qWaitFor(
            [&] {
                try {
                    return done();
                } catch (const std::exception&) {
                    return false;
                }
            },
            seconds * 1000);
    };
    // The load begins after all four stations report the lamp as "verde", so their start-up falls
    // outside both the clock and the CPU figure.
    if (!waitFor(
            [&] {
                return count(db, "SELECT count(*) FROM quorvin.station WHERE lamp = 'verde'") == kStations;
            },
            120)) {
        std::fprintf(stderr, "the stations did not come up\n");
        return 1;
    }
    double cpuBefore = 0;
    for (auto& s : stations) cpuBefore += processCpu(s.process->processId());

    QElapsedTimer clock;
    clock.start();
    db.query(
        "INSERT INTO quorvin.outbox (number, body) SELECT '5550100', 'M' || g FROM generate_series(1, "
        "$1::integer) g",
        {std::to_string(rows)});
    // The messages arrive a few per modem at a time while the rows go out.
    int delivered = 0;
    // Both loops advance the same counter, one message to each modem in turn. After 40 messages,
    // ten per modem, there is a pause of 10 ms; 2000 messages therefore take at least half a
    // second to hand over.
    while (delivered < messages) {
        for (int i = 0; i < kStations && delivered < messages; ++i, ++delivered)
            stations[i].sim->receiveMessage("+54911555" + std::to_string(delivered), "26/12/18,01:00:00-12",
                                            "Entrante " + std::to_string(delivered));
        if (delivered % 40 == 0) QTest::qWait(10);
    }
    // The wait ends when no row is pending or being sent, whatever state the rows ended in. The
    // rows that reached "enviado" are counted separately below.
    const bool allSent = waitFor(
        [&] {
            return count(db,
                         "SELECT count(*) FROM quorvin.outbox WHERE state IN ('pendiente', 'enviando')") == 0;
        },
        3600);
    const double sendMs = bench::ms(clock);
    // The test is "at least", so surplus rows end the wait too; the exact comparison in the exit
    // status is what catches them.
    const bool allStored =
        waitFor([&] { return count(db, "SELECT count(*) FROM quorvin.received") >= messages; }, 600);
    const double totalMs = bench::ms(clock);
    // Starting from the negative baseline leaves the CPU used since the stations came up. If the
    // four had used 2 s together before the load and 12 s at the end, the result is 10 s.
    double cpu = -cpuBefore;
    for (auto& s : stations) cpu += stop(s);

    std::map<std::string, int> sends;
    std::size_t submissions = 0;
    int perStation[kStations];
    for (int i = 0; i < kStations; ++i) {
        const auto submitted = stations[i].sim->submitted();
        perStation[i] = static_cast<int>(submitted.size());
        submissions += submitted.size();
        // Outgoing bodies are unique, "M1", "M2" and so on, so a body seen more than once across
        // the four modems is a row that was sent again.
        for (const auto& sub : submitted) ++sends[sub.body];
    }
    int twice = 0;
    // This counts bodies, not extra sends: one body submitted three times adds 1.
    for (const auto& [body, n] : sends) twice += n > 1;
    const int sentRows = count(db, "SELECT count(*) FROM quorvin.outbox WHERE state = 'enviado'");
    const int stored = count(db, "SELECT count(*) FROM quorvin.received");
    const int storedDistinct = count(db, "SELECT count(DISTINCT body) FROM quorvin.received");
    const auto latency = db.query(
        "SELECT avg(extract(epoch FROM stored_at - received_at)) * 1000, "
        "percentile_cont(0.99) WITHIN GROUP (ORDER BY extract(epoch FROM stored_at - received_at)) * 1000 "
        "FROM quorvin.received")[0];

    std::printf("fleet: %d stations, %d outgoing rows, %d incoming messages (server syncing to disk)\n",
                kStations, rows, messages);
    std::printf("  rows sent: %d of %d (%s); modem submissions %zu, bodies sent twice: %d\n", sentRows, rows,
                allSent ? "all" : "NOT ALL", submissions, twice);
    std::printf("  per station: %d %d %d %d\n", perStation[0], perStation[1], perStation[2], perStation[3]);
    std::printf("  messages stored: %d (distinct %d) of %d (%s)\n", stored, storedDistinct, messages,
                allStored ? "all" : "NOT ALL");
    // The rate uses the time until the last row left the queue, not the longer time until the
    // incoming messages were stored.
    std::printf("  claims per second (fleet): %.0f  (%.1f s for the rows)\n", rows / (sendMs / 1000.0),
                sendMs / 1000.0);
    std::printf("  insert latency, save to row: mean %.1f ms, 99th percentile %.1f ms\n",
                std::stod(latency[0]), std::stod(latency[1]));
    std::printf("  stations' CPU per message (rows and received): %.0f us (%.2f s in all, %.1f s elapsed)\n",
                cpu * 1e6 / (rows + messages), cpu, totalMs / 1000.0);

    // The same share of work for one station through the spool folder.
    const int share = rows / kStations;
    Station& s = stations[0];
    s.sim->clearLog();
    const QString spool = dir.path() + "/spool";
    QDir().mkpath(spool);
    // A new folder and configuration keep the fleet settings and files of the first run out of
    // this one. Because the folder is new, the appearance of rxsms.dat below shows that the
    // station has come up.
    s.folder = dir.path() + "/solo";
    s.config = s.folder + "/config";
    QDir().mkpath(s.config);
    configure(s, "", "", spool.toStdString());
    start(s, program);
    QTest::qWait(0);
    if (!waitFor([&] { return QFileInfo::exists(s.folder + "/rxsms.dat"); }, 60)) return 1;
    const double spoolCpuBefore = processCpu(s.process->processId());
    QElapsedTimer spoolClock;
    spoolClock.start();
    for (int i = 0; i < share; ++i) {
        const QString name = spool + "/.f" + QString::number(i);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the rename. Renaming within one folder is atomic, so the final name never shows a
        // half-written file.
        std::ofstream(name.toStdString()) << "To: 5550100\n\nS" << i << "\n";
        QFile::rename(name, spool + "/f" + QString::number(i));
    }
    // Completion is judged by the number of files in the "sent" subfolder; with 10000 rows the
    // share to reach is 2500.
    const bool spoolDone =
        waitFor([&] { return QDir(spool + "/sent").entryList(QDir::Files).size() >= share; }, 3600);
    const double spoolMs = bench::ms(spoolClock);
    const double spoolCpu = stop(s) - spoolCpuBefore;
    std::printf("spool, one station, %d files (%s): %.0f files per second, CPU per message %.0f us\n", share,
                spoolDone ? "all sent" : "NOT ALL", share / (spoolMs / 1000.0), spoolCpu * 1e6 / share);
    std::printf("fleet per station: %.0f rows per second\n", rows / (sendMs / 1000.0) / kStations);
    // Success needs the queue emptied, no body sent twice and exactly as many stored messages as
    // were delivered. The spool run affects the status only if its station fails to come up.
    return allSent && allStored && twice == 0 && stored == messages ? 0 : 1;
}
