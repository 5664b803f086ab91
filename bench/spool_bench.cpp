// What the outgoing spool costs per message beyond the modem's own time:
// 1. the spool alone (claim, marker, outcome, move, each synced to disk)
//    with a sender that takes no time;
// 2. messages through the simulated modem, once submitted directly as the
//    panel does and once through the spool, in one run: the difference is
//    the spool's share.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "modem/modem_channel.h"
#include "modem/sms_submit.h"
#include "outbox/modem_sender.h"
#include "outbox/spool.h"
#include "platform/cpu_time.h"
#include "platform/serial_port.h"
#include "tools/modemsim/sim_modem.h"

using namespace quorvin;
namespace fs = std::filesystem;

namespace {

// Calls beforeText before answering, so whatever work the spool does in that callback still falls
// inside the measured time.
struct InstantSender final : MessageSender {
    SubmitOutcome send(const SpoolMessage&, const BeforeText& beforeText) override {
        beforeText();
        return {SubmitOutcome::Status::Sent, {1}, 1, {}};
    }
};
struct NullReport final : SpoolReport {
    void spoolLine(std::string_view, bool) override {}
};
struct NullSink final : CaptureSink, SignalView, TrafficView {
    void showSignalCaption(const std::string&) override {}
    void logReceivedSms(const ReceivedMessage&) override {}
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
};

// Writes count messages named m00000, m00001 and so on; the padding keeps name order equal to
// number order up to 99999. Each stream is a temporary, so a file is flushed and closed before the
// next one is begun.
void dropFiles(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%05d", i);
        std::ofstream(folder / name) << "To: +5491155550100\n\nMensaje de prueba " << i << "\n";
    }
}

struct Figures {
    double wallMs;
    double cpuMs;
};

// Steps the spool on this thread until a step reports anything but Worked, then averages over
// expected: 2.5e9 ns for 1000 files is 2500 ms, or 2.5 ms each, and 0.4 s of CPU is 0.4 ms each.
Figures drain(Spool& spool, int expected) {
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    int handled = 0;
    while (spool.step(0) == SpoolStep::Worked) ++handled;
    const double cpu = cpuSeconds() - cpu0;
    // A mismatch is only reported; the averages still divide by expected, so they hold per message
    // only when this line stays silent.
    if (handled != expected) std::fprintf(stderr, "handled %d of %d\n", handled, expected);
    return {static_cast<double>(clock.nsecsElapsed()) / 1e6 / expected, cpu * 1000 / expected};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared before both spools, so it is destroyed, and its folder removed, after them.
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());

    // The second argument sizes this part; the first sizes the modem part below.
    const int alone = argc > 2 ? std::atoi(argv[2]) : 1000;
    dropFiles(root / "alone", alone);
    InstantSender instant;
    NullReport report;
    Spool quick((root / "alone").string(), {}, instant, report);
    const Figures spoolOnly = drain(quick, alone);
    std::printf("spool alone, %d files on %s: %.3f ms wall, %.3f ms CPU per message\n", alone, root.c_str(),
                spoolOnly.wallMs, spoolOnly.cpuMs);

    modemsim::SimModem sim;
    sim.setEcho(false);
    SerialPort port;
    NullSink sink;
    ModemChannel channel(port, sink, sink, sink);
    port.setDevice(sim.devicePath());
    if (!port.open()) {
        std::fprintf(stderr, "port did not open\n");
        return 1;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    QElapsedTimer clock;
    // Started after the port is open, so opening it counts in neither pass.
    clock.start();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < count; ++i)
        announceAndSubmit(channel, sink, "+5491155550100", "Mensaje de prueba " + std::to_string(i));
    const Figures direct{static_cast<double>(clock.nsecsElapsed()) / 1e6 / count,
                         (cpuSeconds() - cpu0) * 1000 / count};

    // Same recipient and wording as the direct pass, in a folder of its own, written before drain
    // starts its clock.
    dropFiles(root / "modem", count);
    ModemSender sender(channel, sink);
    Spool spool((root / "modem").string(), {}, sender, report);
    const Figures spooled = drain(spool, count);
    port.close();
    // Both passes submit count messages to the same modem, so 300 should give 600.
    if (sim.submitted().size() != static_cast<std::size_t>(2 * count))
        std::fprintf(stderr, "the modem took %zu messages, not %d\n", sim.submitted().size(), 2 * count);

    std::printf(
        "simulated modem, %d messages: direct %.3f ms wall / %.3f ms CPU, spooled %.3f ms wall / %.3f ms CPU "
        "per message\n",
        count, direct.wallMs, direct.cpuMs, spooled.wallMs, spooled.cpuMs);
    // The ratio compares whole times, not the share: 4 ms direct and 5 ms spooled print 1 ms and
    // 1.25x.
    std::printf(
        "spool's share per message: %.3f ms wall, %.3f ms CPU (%.2fx the direct submission's wall time)\n",
        spooled.wallMs - direct.wallMs, spooled.cpuMs - direct.cpuMs, spooled.wallMs / direct.wallMs);
    return 0;
}
