// What a port that cannot be opened costs while it is tried again once a
// tick: the main window with its real one-second supervision timer and the
// application's event loop, COM1 mapped to a device that is missing (and,
// second, to one that another program holds), for a minute each. Prints the
// process's CPU time against wall time, and the cost of one attempt measured
// over many.
//
//   link_retry_bench [--seconds S] [--attempts N]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_form.h"
#include "platform/cpu_time.h"
#include "platform/serial_port.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"

using quorvin::cpuSeconds;

namespace {

struct Options {
    int seconds = 60;
    int attempts = 20000;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) return false;
        if (arg == "--seconds") {
            options.seconds = value;
        } else if (arg == "--attempts") {
            options.attempts = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

void mapCom1(const std::string& device) {
    quorvin::appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);
}

// A window started on COM1, left to its own timer for `seconds`.
void idleRun(const char* what, const QString& programDir, int seconds) {
    TMainForm form(nullptr, programDir + "/quorvin");
    form.formCreate();
    int ticks = 0;
    const auto countTicks = form.station().tickTimer().onTimer;
    form.station().tickTimer().onTimer = [&] {
        ++ticks;
        countTicks();
    };
    const double cpuAtStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuAtStart;
    const auto lines = form.Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    std::printf("%-38s %6.3f s CPU / %6.1f s = %5.3f%%  (%d ticks, port %s, %lld traffic-log lines)\n", what,
                cpu, wall, 100.0 * cpu / wall, ticks, form.station().port().connected() ? "open" : "closed",
                static_cast<long long>(lines));
}

// One attempt of the tick, many times over: the device looked up in the
// settings, a stat() of it, and the reason (unchanged) shown again.
void attemptCost(const QString& programDir, int attempts) {
    TMainForm form(nullptr, programDir + "/quorvin");
    form.formCreate();
    const double cpuAtStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < attempts; ++i) {
        form.station().link().reopen();
        form.station().link().linkChecked(quorvin::Lamp::Red);
    }
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuAtStart;
    std::printf("%-38s %7.1f us CPU, %7.1f us wall per attempt (%d attempts)\n",
                "one attempt, missing device", 1e6 * cpu / attempts, 1e6 * wall / attempts, attempts);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "uso: link_retry_bench [--seconds S] [--attempts N]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", work.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    const QString programDir = work.path() + "/prog";
    QDir().mkpath(programDir);

    mapCom1("/dev/serial/by-id/usb-Quorvin_Missing_Modem-if00-port0");
    attemptCost(programDir, options.attempts);
    idleRun("missing device, idle", programDir, options.seconds);

    // Another program holds the modem under the name Quorvin opens.
    modemsim::SimModem sim;
    const std::string link = (work.path() + "/modem").toStdString();
    sim.linkAt(link);
    mapCom1(link);
    quorvin::SerialPort holder;
    holder.setDevice(link);
    if (!holder.open()) std::fprintf(stderr, "the holder could not open the modem\n");
    idleRun("device busy in another program, idle", programDir, options.seconds);
    return 0;
}
