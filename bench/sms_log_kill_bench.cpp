// rxsms.dat under SIGKILL: the program itself killed many times, at moments
// drawn from a seed, while the simulated modem streams messages to it, and
// started again each time. After every kill the file is checked (see
// tests/support/kill_loop.h): what was whole before stays whole and in place,
// at most the entry being written is torn, at the end, and the next start
// writes after it. Reports kills, messages injected, entries whole in the
// file, entries torn and messages lost because they were in flight at a kill
// (listed by the modem, not yet written).
//
//   sms_log_kill_bench [kills [seed [slow] [purges] [pdu]]]   100 kills and seed 1 by default;
//   "slow": the modem sends a byte a millisecond (about 9600 baud), short bodies;
//   "purges": the modem's storage fills and is purged (a message gone from it
//   must be whole in the file); "pdu": the program lists in PDU mode
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/registry.h"
#include "tests/support/kill_loop.h"
#include "tools/modemsim/sim_modem.h"

int main(int argc, char** argv) {
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    // QUORVIN_KEEP_RUN=1 keeps the program folder (traffic record, ledger) for a look afterwards.
    if (qEnvironmentVariableIntValue("QUORVIN_KEEP_RUN") == 1) {
        temp.setAutoRemove(false);
        std::printf("program folder kept under %s\n", temp.path().toLocal8Bit().constData());
    }
    qputenv("XDG_RUNTIME_DIR", temp.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/config").toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvin"));

    quorvin::testing::KillLoopSetup setup;
    setup.program = QStringLiteral(QUORVIN_PROGRAM);
    setup.programDir = temp.path() + "/prog";
    setup.outputFile = temp.path() + "/quorvin-output.txt";
    setup.kills = argc > 1 ? std::atoi(argv[1]) : 100;
    setup.seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    setup.bigBodyEvery = 2;  // more entries that take many pages, so more kills land inside a write
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "slow") {
            setup.byteGapMs = 1;
            setup.bigBodyEvery = 0;  // listings long in time, not in bytes
        } else if (option == "purges") {
            setup.purges = true;
        } else if (option == "pdu") {
            setup.pdu = true;
        }
    }
    QDir().mkpath(setup.programDir);

    modemsim::SimModem modem;
    const std::string device = modem.devicePath();
    quorvin::appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);

    std::printf(
        "%d kills, seed %u, one message in %d with a body of 48 lines of 1000 bytes, byte gap %d ms%s%s\n",
        setup.kills, setup.seed, setup.bigBodyEvery, setup.byteGapMs, setup.purges ? ", purges on" : "",
        setup.pdu ? ", PDU mode" : "");
    QElapsedTimer clock;
    clock.start();
    const quorvin::testing::KillLoopReport r = quorvin::testing::runKillLoop(modem, setup);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;

    std::printf("%s\n", quorvin::testing::describe(r).c_str());
    std::printf("rxsms.dat: %.1f KB at the end; %.1f s in all, %.2f s a kill\n",
                static_cast<double>(QFile(setup.programDir + "/rxsms.dat").size()) / 1024, seconds,
                r.kills ? seconds / r.kills : 0.0);
    std::printf(
        "files left in the program folder: %s\n",
        QDir(setup.programDir).entryList(QDir::Files | QDir::Hidden).join(' ').toLocal8Bit().constData());
    for (const std::string& problem : r.problems) std::printf("PROBLEM: %s\n", problem.c_str());
    if (r.problems.empty()) {
        std::printf("every check held\n");
        return 0;
    }
    QFile output(setup.outputFile);
    if (output.open(QIODevice::ReadOnly)) std::printf("program output:\n%s\n", output.readAll().constData());
    return 1;
}
