// 200 unread messages from the simulated modem to rxsms.dat in one supervision
// cycle, listed in text mode and in PDU mode (the same texts: 7-bit, and
// Spanish text that goes in UCS2), each entry synced to disk as it comes.
// Reports wall and CPU time per mode and the ratio PDU / text.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "platform/cpu_time.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/quiet_station_view.h"
#include "tools/modemsim/sim_modem.h"

using namespace quorvin;

namespace {

constexpr int kMessages = 200;

struct Figures {
    double wall = 0;
    double cpu = 0;
    std::size_t logBytes = 0;
};

// One cycle that lists kMessages unread messages; `unicode` makes every other
// one a UCS2 delivery (an accent the 7-bit alphabet lacks).
Figures run(bool pdu, bool unicode) {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    modemsim::SimModem sim;
    sim.setCapacity(kMessages + 50);
    const std::string device = sim.devicePath();
    appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1), REG_SZ);
    appRegWriteDword("COMM", "Port", 0);
    if (pdu) appRegWriteValue("MODEM", "Format", "PDU", 4, REG_SZ);
    for (int i = 0; i < kMessages; ++i) {
        const std::string stamp = "24/03/15,10:22:05+04";
        if (unicode && i % 2 == 1 && pdu) {
            sim.addDelivery("REC UNREAD", {"+34600111222",
                                           stamp,
                                           QString::fromUtf8("Válvula %1 abierta: presión baja").arg(i),
                                           true,
                                           {}});
        } else {
            sim.addMessage("REC UNREAD", "+34600111222", stamp,
                           "ALARMA PUERTA ABIERTA SECTOR " + std::to_string(i));
        }
    }
    quorvin::testing::QuietStationView view;
    Station station(dir.path(), view);
    station.tickTimer().setInterval(24 * 3600 * 1000);
    station.start(20);
    QElapsedTimer clock;
    const double cpu0 = cpuSeconds();
    clock.start();
    station.tick();
    Figures f{static_cast<double>(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0,
              station.smsLog().text().size()};
    station.close();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quorvin");
    const Figures text = run(false, false);
    const Figures pdu = run(true, false);
    const Figures mixed = run(true, true);
    std::printf("%d unread messages to the log in one cycle\n", kMessages);
    std::printf("text mode:            wall %.3f s, CPU %.3f s, log %zu bytes\n", text.wall, text.cpu,
                text.logBytes);
    std::printf("PDU mode (7-bit):     wall %.3f s, CPU %.3f s, log %zu bytes\n", pdu.wall, pdu.cpu,
                pdu.logBytes);
    std::printf("PDU mode (half UCS2): wall %.3f s, CPU %.3f s\n", mixed.wall, mixed.cpu);
    std::printf("ratio PDU / text: wall %.2f, CPU %.2f (half UCS2: wall %.2f, CPU %.2f)\n",
                pdu.wall / text.wall, pdu.cpu / text.cpu, mixed.wall / text.wall, mixed.cpu / text.cpu);
    return 0;
}
