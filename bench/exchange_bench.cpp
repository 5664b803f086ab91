// Exchange figures against the simulated modem on a pseudo-terminal:
// sendAndWait round trips next to a raw POSIX round-trip loop, the CPU a
// silent wait costs, and the receive path's throughput.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "app/main_form.h"
#include "modem/message_capture.h"
#include "modem/receive_path.h"
#include "platform/cpu_time.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"

using quorvin::cpuSeconds;

namespace {

// Plain write / poll / read of "AT" until "OK", on the same kind of device.
double rawRoundTripsPerSecond(const std::string& device, int count) {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        if (::write(fd, "AT\r\n", 4) != 4) break;
        std::string got;
        // A reply may arrive split over several reads, such as "O" and then "K\r\n", so the bytes
        // gather in one string and the search runs over all of it.
        while (got.find("OK\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ::close(fd);
    return count / seconds;
}

// One object fills all three roles, so the receive path can be given it twice. It drops everything
// but a count of the messages, which keeps display and logging out of the throughput figure.
struct NullSink : quorvin::CaptureSink, quorvin::SignalView, quorvin::TrafficView {
    long messages = 0;
    void showSignalCaption(const std::string&) override {}
    void logReceivedSms(const quorvin::ReceivedMessage&) override { ++messages; }
    void addTrafficLine(std::string_view, quorvin::LogColour) override {}
    void showOutcome(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it; the offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");

    modemsim::SimModem sim;
    sim.setEcho(false);
    const std::string device = sim.devicePath();
    // The size counts the terminating null as well as the characters of the path.
    quorvin::appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);

    const int count = 2000;
    // The raw loop runs first and closes the device before the form opens it, so the two do not
    // compete for the same replies.
    const double raw = rawRoundTripsPerSecond(device, count);

    TMainForm form(nullptr, dir.path() + "/quorvin");
    // A day, 86,400,000 ms: the periodic tick does not come due during the measurements and adds
    // no work to them.
    form.station().tickTimer().setInterval(24 * 3600 * 1000);
    form.formCreate();
    if (!form.station().port().connected()) {
        std::fprintf(stderr, "port did not open\n");
        return 1;
    }
    QElapsedTimer clock;
    const double cpu0 = cpuSeconds();
    clock.start();
    for (int i = 0; i < count; ++i) form.station().channel().sendAndWait("AT");
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double cpuPerExchange = (cpuSeconds() - cpu0) / count;

    // With no reply coming, the next exchange lasts until its 2000 ms timeout, so the CPU used
    // meanwhile is the cost of waiting. For example, 0.002 s of CPU over 2 s of wall time prints
    // as 0.10%.
    sim.setSilent(true);
    const double cpuWait0 = cpuSeconds();
    clock.restart();
    form.station().channel().sendAndWait("AT", {.timeoutMs = 2000});
    const double waitWall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double waitCpu = cpuSeconds() - cpuWait0;

    // Receive path: a listing of unread messages, fed in 32-byte reads.
    std::string listing;
    // The listing is built before the clock restarts, so composing the text is not timed. An entry
    // is a header line and a body line.
    for (int i = 0; i < 20000; ++i)
        listing +=
            "+CMGL: " + std::to_string(i) +
            ",\"REC UNREAD\",\"+5491155550100\",,\"26/12/15,10:30:00-12\"\r\nALARMA PUERTA ABIERTA SECTOR " +
            std::to_string(i) + "\r\n";
    listing += "OK\r\n";
    NullSink sink;
    quorvin::ReceivePath path(sink, sink);
    clock.restart();
    const int rounds = 10;
    // The 32-byte pieces ignore line ends, so headers and bodies reach the parser cut at arbitrary
    // points. substr shortens the last piece to what is left.
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < listing.size(); i += 32) path.feed(std::string_view(listing).substr(i, 32));
    const double feedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    std::printf("raw round trips per second:         %.0f\n", raw);
    std::printf("sendAndWait exchanges per second:   %.0f (%.2f of raw)\n", count / seconds,
                count / seconds / raw);
    std::printf("CPU per exchange:                   %.1f us\n", cpuPerExchange * 1e6);
    std::printf("silent 2 s wait: wall %.3f s, CPU %.4f s (%.2f%%)\n", waitWall, waitCpu,
                100 * waitCpu / waitWall);
    // A megabyte here is 1e6 bytes. The message count covers all ten rounds, so 20000 entries
    // captured in full give 200000.
    std::printf("receive path: %.1f MB/s (%ld messages captured)\n",
                static_cast<double>(listing.size()) * rounds / feedSeconds / 1e6, sink.messages);
    return 0;
}
