// How fast a station drains its outgoing spool on the simulated modem, and
// what that costs the messages that arrive meanwhile. For each mode (text,
// PDU) and reply delay (0 and 50 ms by default): 200 spool files, 50
// messages arriving over the drain, the real one-second tick.
//
// Beside the drain, the protocol's limit: a message needs two round trips
// (the number or length command and its "> " prompt, then the body and its
// result), and the mode command one per run, each taking the round trip
// measured on the same modem just before. Beside the delay from a message's
// arrival to its entry in the log, the same arrivals with an empty spool.
//
// spool_pace_bench [files] [arrivals] [delay-ms...]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "modem/modem_channel.h"
#include "platform/serial_port.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/quiet_station_view.h"
#include "tools/modemsim/sim_modem.h"

using namespace quorvin;
namespace fs = std::filesystem;

namespace {

constexpr int kPortCount = 20;
constexpr char kStamp[] = "26/12/15,10:30:00-12";

void writeSetting(const char* key, const char* name, const std::string& value) {
    appRegWriteValue(key, name, value.c_str(), static_cast<uint32_t>(value.size() + 1), REG_SZ);
}

// Runs the event loop until `done` or `timeoutMs`; false on timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(20);  // a condition that changes outside the loop is looked at again
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct NullSink final : CaptureSink, SignalView, TrafficView {
    void showSignalCaption(const std::string&) override {}
    void logReceivedSms(const ReceivedMessage&) override {}
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
};

// One command's round trip on `sim` as it answers now, in ms: the median of `count`.
double roundTripMs(modemsim::SimModem& sim, int count) {
    SerialPort port;
    NullSink sink;
    ModemChannel channel(port, sink, sink, sink);
    port.setDevice(sim.devicePath());
    if (!port.open()) return 0;
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        channel.sendAndWait("AT+CSQ");
        times.push_back(bench::ms(clock));
    }
    port.close();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Notes when each arriving message ("LLEGA-<n>-") is in the log file. The
// view hears of an entry before its save, so the file is looked at every
// few milliseconds.
struct ArrivalView final : quorvin::testing::QuietStationView {
    QString logPath;
    const QElapsedTimer* clock = nullptr;
    std::vector<double> loggedAt;  // ms on the clock; negative: not yet
    void scan() {
        if (std::all_of(loggedAt.begin(), loggedAt.end(), [](double t) { return t >= 0; })) return;
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly)) return;
        const QByteArray bytes = file.readAll();
        for (std::size_t i = 0; i < loggedAt.size(); ++i)
            if (loggedAt[i] < 0 &&
                bytes.contains("LLEGA-" + QByteArray::number(static_cast<qulonglong>(i)) + "-"))
                loggedAt[i] = bench::ms(*clock);
    }
};

struct Run {
    double linkUpMs = 0;         // from start to the first cycle that found the modem answering
    std::size_t roundTrips = 0;  // every exchange with the modem during the drain: commands and bodies
    double drainMs = 0;          // from then to the last file in sent/
    double firstSendMs = 0;      // from then to the first file in sent/
    std::vector<double> delays;  // arrival to log, of the messages that arrived while files were left
    int sent = 0;
    bool ok = false;
};

std::size_t filesIn(const fs::path& folder) {
    std::error_code error;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

Run runStation(const QString& root, bool pdu, int delayMs, int files, int arrivals, int arrivalEveryMs,
               double* roundTrip) {
    Run run;
    modemsim::SimModem sim;
    sim.setEcho(false);
    sim.setCapacity(255);
    sim.setDelayMs(delayMs);
    if (roundTrip) *roundTrip = roundTripMs(sim, 21);
    sim.clearLog();

    const QString folder = root + (files > 0 ? QStringLiteral("/full") : QStringLiteral("/empty"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/spool"));
    const fs::path spool = (folder + QStringLiteral("/spool")).toStdString();
    // A set time tells the spool the writer is done, as a rename alone
    // within the file system's clock tick cannot.
    const auto written = fs::file_time_type::clock::now() - std::chrono::seconds(10);
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%05d", i);
        // Renamed in, as quorvin-enviar leaves them.
        std::ofstream(spool / (std::string(".") + name))
            << "To: +5491155550100\n\nMensaje de prueba " << i << "\n";
        fs::last_write_time(spool / (std::string(".") + name), written);
        fs::rename(spool / (std::string(".") + name), spool / name);
    }
    writeSetting("PORTS", "COM1", sim.devicePath());
    appRegWriteDword("COMM", "Port", 0);
    writeSetting("SPOOL", "Folder", spool.string());
    writeSetting("MODEM", "Format", pdu ? "PDU" : "Text");

    QElapsedTimer clock;
    ArrivalView view;
    view.logPath = folder + QStringLiteral("/rxsms.dat");
    view.clock = &clock;
    view.loggedAt.assign(static_cast<std::size_t>(arrivals), -1);
    std::vector<double> arrivedAt;
    std::vector<bool> duringDrain;
    Station station(folder, view);
    clock.start();
    station.start(kPortCount);

    QTimer arrive;
    arrive.setTimerType(Qt::PreciseTimer);
    QObject::connect(&arrive, &QTimer::timeout, [&] {
        const int n = static_cast<int>(arrivedAt.size());
        if (n >= arrivals) {
            arrive.stop();
            return;
        }
        duringDrain.push_back(files == 0 || filesIn(spool / "sent") < static_cast<std::size_t>(files));
        arrivedAt.push_back(bench::ms(clock));
        sim.receiveMessage("+5491155550199", kStamp, "LLEGA-" + std::to_string(n) + "-");
    });
    // The arrivals begin, and the drain is timed, once the first cycle
    // found the modem answering.
    waitFor([&] { return station.link().lamp() == Lamp::Lime; }, 60000);
    run.linkUpMs = bench::ms(clock);
    const std::size_t commandsBefore = sim.commands().size();
    const std::size_t bodiesBefore = sim.submitted().size();
    arrive.start(arrivalEveryMs);
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, [&] { view.scan(); });
    look.start(5);

    const auto sent = [&] { return filesIn(spool / "sent"); };
    if (files > 0) {
        waitFor([&] { return sent() > 0; }, 600000);
        run.firstSendMs = bench::ms(clock) - run.linkUpMs;
        waitFor([&] { return sent() >= static_cast<std::size_t>(files); }, 600000);
        run.drainMs = bench::ms(clock) - run.linkUpMs;
        run.roundTrips = sim.commands().size() - commandsBefore + sim.submitted().size() - bodiesBefore;
    }
    const bool logged = waitFor(
        [&] {
            return static_cast<int>(arrivedAt.size()) >= arrivals &&
                   std::all_of(view.loggedAt.begin(), view.loggedAt.end(), [](double t) { return t >= 0; });
        },
        600000);
    run.sent = static_cast<int>(sent());
    run.ok = logged && run.sent == files && filesIn(spool / "failed") == 0;
    for (std::size_t i = 0; i < arrivedAt.size(); ++i)
        if (duringDrain[i]) run.delays.push_back(view.loggedAt[i] - arrivedAt[i]);
    station.close();
    return run;
}

struct Spread {
    double median, p90, max;
};
Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").toLocal8Bit());
    QDir().mkpath(dir.path() + "/config");
    QDir().mkpath(dir.path() + "/runtime");
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const int arrivals = argc > 2 ? std::atoi(argv[2]) : 50;
    std::vector<int> delays;
    for (int i = 3; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
    if (delays.empty()) delays = {0, 50};

    int failures = 0;
    for (const int delayMs : delays) {
        for (const bool pdu : {false, true}) {
            // Two round trips a message, the mode once.
            const int roundTrips = 2 * files + 1;
            double rtt = 0;
            // A first look at the pace spreads the arrivals over about the drain.
            const double limitGuess = roundTrips * std::max(delayMs, 1) * 1.3;
            const int every = std::max(20, static_cast<int>(limitGuess / arrivals));
            const Run full = runStation(dir.path(), pdu, delayMs, files, arrivals, every, &rtt);
            const Run empty = runStation(dir.path(), pdu, delayMs, 0, arrivals, every, nullptr);
            const double limit = roundTrips * rtt;
            const Spread busy = spreadOf(full.delays);
            const Spread idle = spreadOf(empty.delays);
            std::printf("%s mode, %d ms per reply (round trip %.2f ms), %d files, %d arrivals every %d ms:\n",
                        pdu ? "PDU" : "text", delayMs, rtt, files, arrivals, every);
            std::printf(
                "  drain %.0f ms from the link up (first file sent after %.0f ms), %.2f ms a message; "
                "protocol limit %.0f ms (%d round trips): %.2fx\n",
                full.drainMs, full.firstSendMs, full.drainMs / std::max(files, 1), limit, roundTrips,
                full.drainMs / limit);
            // With the supervision cycles, the listings of the arrivals and their purges: what the
            // modem itself took, and Quorvin's own share beyond it.
            const double modemMs = static_cast<double>(full.roundTrips) * rtt;
            std::printf(
                "  all exchanges meanwhile, cycles included: %zu round trips, %.0f ms: drain %.2fx that\n",
                full.roundTrips, modemMs, full.drainMs / modemMs);
            std::printf(
                "  arrival to log while draining (%zu messages): median %.0f ms, p90 %.0f ms, max %.0f "
                "ms; empty spool (%zu): median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                full.delays.size(), busy.median, busy.p90, busy.max, empty.delays.size(), idle.median,
                idle.p90, idle.max);
            if (!full.ok || !empty.ok) {
                std::printf("  INCOMPLETE: %d of %d files sent, or a file failed, or an arrival not logged\n",
                            full.sent, files);
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
