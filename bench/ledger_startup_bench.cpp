// Start-up with 1,000 and 1,000,000 messages in the log and in its ledger:
// a station started on the simulated modem, timed from its construction to
// the first command the modem receives, against the log's own load (the
// received log read alone, the part no ledger can make shorter). Each figure
// is measured in a process of its own (the benchmark starts itself again),
// so that its peak RSS is its own; the files are written beforehand by the
// parent, the ledger as the program leaves it (one ordered table).
// Printed for each size:
//   log load:      ReceivedLog::load alone, and its peak RSS
//   ledger load:   ReadRecovery::openLedger over the loaded log
//   started:       Station construction and start(): the files loaded, the
//                  event loop free; the peak RSS then, next to the log file
//   first command: the same to the first command the modem receives, which
//                  waits for the first tick and a quiet line (about 1.25 s
//                  whatever the files hold)
// and once, at 1,000,000: the first start of this version over the text
// ledger of an earlier version (converted once, the text kept aside).
// The machine's load average is printed before and after the runs of each
// size. Goals: started under 1 s at a million, within 1.5x of the log's load;
// peak RSS at most 1.3x the log file's size.
//
//   ledger_startup_bench [entries...]     1000 and 1000000 by default
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "inbox/capture_ledger.h"
#include "inbox/read_recovery.h"
#include "inbox/received_log.h"
#include "inbox/sms_log.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/quiet_station_view.h"
#include "tools/modemsim/sim_modem.h"

namespace {

using bench::ms;
using bench::peakRssKb;

constexpr int kRuns = 3;

double mb(double kb) { return kb / 1024; }

// The machine's load average over the last minute, five and fifteen, as
// /proc/loadavg gives it: figures taken on a busy machine are read with it.
std::string loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return "unknown";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() < 3 ? "unknown" : (fields[0] + ' ' + fields[1] + ' ' + fields[2]).toStdString();
}

quorvin::ReceivedMessage message(long i) {
    static const char* const bodies[] = {"ESTADO\r\nSALIDA1 ON", "ALARMA ZONA 2",
                                         "Bater\xED"
                                         "a 87% \x80 12,50"};
    char sender[32];
    char stamp[32];
    std::snprintf(sender, sizeof sender, "+5491155%06ld", i % 1000000);
    std::snprintf(stamp, sizeof stamp, "26/%02ld/%02ld,%02ld:%02ld:%02ld-12", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60, (i / 60) % 60);
    return {sender, stamp, bodies[i % 3]};
}

bool writeAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
           file.flush() && ::fsync(file.handle()) == 0;
}

// The log, and the ledger knowing every entry as logged: as ordered table
// (this version) or in the text form of earlier versions.
bool prepare(const QString& folder, long entries, bool textLedger) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    std::string log;
    std::vector<quorvin::CaptureLedger::Key> keys;
    keys.reserve(static_cast<std::size_t>(entries));
    for (long i = 0; i < entries; ++i) {
        const quorvin::ReceivedMessage m = message(i);
        log += quorvin::formatSmsEntry(m.sender, m.stamp, m.body);
        keys.push_back(quorvin::CaptureLedger::keyOf(m));
    }
    if (!writeAll(folder + "/rxsms.dat", log)) return false;
    if (textLedger) {
        std::string text = quorvin::CaptureLedger::textHeaderLine(false);
        for (const auto& key : keys)
            text += quorvin::CaptureLedger::textRecordLine(key, quorvin::CaptureLedger::State::Logged);
        return writeAll(folder + "/rxsms.ledger", text);
    }
    quorvin::CaptureLedger ledger;
    if (!ledger.open(folder + "/rxsms.ledger")) return false;
    ledger.beginBatch();
    for (const auto& key : keys) ledger.record(key, quorvin::CaptureLedger::State::Logged);
    return ledger.endBatch() && ledger.tidy();
}

// A log view that shows nothing.
struct QuietLogView final : quorvin::ReceivedLogView {
    void smsLogAppended() override {}
    void smsLogReloaded() override {}
    void smsLogProblem(const QString&) override {}
    void smsLogRecovered(const QString&) override {}
    void smsLogLostAtClose(const QString&) override {}
    void smsLogNote(const QString&) override {}
};

// The log read alone, then the ledger beside it.
int runLoads(const QString& folder) {
    QuietLogView view;
    quorvin::ReceivedLog log(view);
    QElapsedTimer clock;
    clock.start();
    log.load(folder + "/rxsms.dat");
    const double logMs = ms(clock);
    const long logRss = peakRssKb();
    quorvin::ReadRecovery recovery(log, log.log());
    clock.restart();
    const QString problem = recovery.openLedger(folder + "/rxsms.dat");
    const double ledgerMs = ms(clock);
    if (!problem.isEmpty() || recovery.ledger().size() == 0) {
        std::fprintf(stderr, "ledger: %s (%zu keys)\n", qPrintable(problem), recovery.ledger().size());
        return 1;
    }
    std::printf("result %.3f %.3f %.1f\n", logMs, ledgerMs, mb(static_cast<double>(logRss)));
    return 0;
}

// A station on the simulated modem, to the modem's first command.
int runStation(const QString& folder) {
    modemsim::SimModem sim;
    const std::string device = sim.devicePath();
    quorvin::appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);
    quorvin::appRegWriteDword("COMM", "Port", 0);
    quorvin::testing::QuietStationView view;
    QElapsedTimer clock;
    clock.start();
    quorvin::Station station(folder, view);
    station.start(quorvin::kPortCount);
    const double readyMs = ms(clock);
    const long readyRss = peakRssKb();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!sim.commands().empty() || clock.elapsed() > 30000) loop.quit();
    });
    check.start(1);
    loop.exec();
    const double startMs = ms(clock);
    if (sim.commands().empty()) {
        std::fprintf(stderr, "no command reached the modem\n");
        return 1;
    }
    std::printf("result %.3f %.3f %.1f %.1f\n", readyMs, startMs, mb(static_cast<double>(readyRss)),
                mb(static_cast<double>(peakRssKb())));
    return 0;
}

std::string lastLine(const char* self, const char* mode, const QString& folder) {
    const bench::ChildOutput child = bench::runSelf(self, {mode, folder.toLocal8Bit().toStdString()});
    const std::size_t at = child.text.rfind("result ");
    if (!child.ok || at == std::string::npos) {
        std::fputs(child.text.c_str(), stdout);
        return {};
    }
    return child.text.substr(at);
}

struct Start {
    double readyMs = 0;
    double commandMs = 0;
    double readyRss = 0;
    double commandRss = 0;
};

bool startStation(const char* self, const QString& folder, Start& s) {
    const std::string line = lastLine(self, "--station", folder);
    return std::sscanf(line.c_str(), "result %lf %lf %lf %lf", &s.readyMs, &s.commandMs, &s.readyRss,
                       &s.commandRss) == 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--loads") == 0) {
        QCoreApplication app(argc, argv);
        return runLoads(QString::fromLocal8Bit(argv[2]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--station") == 0) {
        QCoreApplication app(argc, argv);
        return runStation(QString::fromLocal8Bit(argv[2]));
    }
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {1000, 1000000};
    QCoreApplication app(argc, argv);
    // On this machine's disk, not /tmp: the syncs are the real ones.
    QTemporaryDir temp(QStringLiteral("bench-ledger-startup-XXXXXX"));
    if (!temp.isValid()) return 1;
    qputenv("XDG_RUNTIME_DIR", temp.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/config").toLocal8Bit());
    const QString folder = temp.path() + "/prog";

    for (const long entries : sizes) {
        if (!prepare(folder, entries, false)) return 1;
        const double logMb = static_cast<double>(QFile(folder + "/rxsms.dat").size()) / (1024 * 1024);
        const double ledgerMb = static_cast<double>(QFile(folder + "/rxsms.ledger").size()) / (1024 * 1024);
        std::printf("load average before the runs: %s\n", loadAverage().c_str());
        std::printf("%ld entries: rxsms.dat %.1f MB, rxsms.ledger %.1f MB, best of %d runs\n", entries, logMb,
                    ledgerMb, kRuns);
        double logMs = 1e300, ledgerMs = 1e300, logRss = 0;
        Start best;
        best.readyMs = best.commandMs = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            double lm = 0, lg = 0, rss = 0;
            Start s;
            const std::string loads = lastLine(argv[0], "--loads", folder);
            if (std::sscanf(loads.c_str(), "result %lf %lf %lf", &lm, &lg, &rss) != 3 ||
                !startStation(argv[0], folder, s)) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            logMs = std::min(logMs, lm);
            ledgerMs = std::min(ledgerMs, lg);
            logRss = std::max(logRss, rss);
            if (s.readyMs < best.readyMs) best = s;
        }
        std::printf(
            "  log load %.1f ms (peak RSS %.1f MB = %.2fx the file), ledger load %.1f ms (%.1f%% of the "
            "log's)\n",
            logMs, logRss, logRss / logMb, ledgerMs, 100 * ledgerMs / logMs);
        std::printf(
            "  station started (files loaded, event loop free) %.1f ms = %.2fx the log's load; "
            "peak RSS %.1f MB = %.2fx the log file\n",
            best.readyMs, best.readyMs / logMs, best.readyRss, best.readyRss / logMb);
        std::printf(
            "  first command %.1f ms after construction (%.1f ms after the start: the first tick and "
            "a quiet line); peak RSS %.1f MB = %.2fx the log file\n",
            best.commandMs, best.commandMs - best.readyMs, best.commandRss, best.commandRss / logMb);
        std::printf("  load average after the runs: %s\n", loadAverage().c_str());
    }

    // The first start of this version at the largest size: the text ledger is converted.
    const long largest = sizes.back();
    if (!prepare(folder, largest, true)) return 1;
    Start s;
    if (!startStation(argv[0], folder, s)) return 1;
    const bool keptAside = QFile::exists(folder + "/rxsms-texto.ledger");
    std::printf(
        "%ld entries, first start over a text ledger: started in %.1f ms (converted once%s), "
        "peak RSS %.1f MB\n",
        largest, s.readyMs, keptAside ? ", the text kept aside" : ", THE TEXT WAS NOT KEPT", s.readyRss);
    return 0;
}
