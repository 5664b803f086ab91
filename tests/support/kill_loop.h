// The program itself, killed (SIGKILL) at moments picked from a seeded
// generator while the simulated modem hands it messages, and started again
// each time. After every kill rxsms.dat is checked against what the modem
// listed: every entry that was whole before the kill is still there, byte for
// byte and in place; the file grew only by whole entries, except for at most
// one torn entry at its very end (the one being written); the next start
// ended that torn line and wrote after it. Used by the fault tests (a few
// kills) and by a benchmark (many).
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modemsim/sim_modem.h"

namespace quorvin::testing {

struct KillLoopSetup {
    QString program;     // the quorvin executable
    QString programDir;  // its program folder (QUORVIN_PROGRAM_DIR), which holds rxsms.dat
    QString outputFile;  // where the program's output goes (appended); empty: discarded
    std::uint32_t seed = 1;
    int kills = 5;
    // Every n-th message has a body of many long lines, so that its entry
    // takes many pages to write and a kill may land in the middle (0: never).
    int bigBodyEvery = 4;
    // The longest any one wait may take. Longer than the 30 s after which Qt
    // takes a port's lock file for stale when it names no process: a kill
    // between the lock file's creation and its first write leaves it empty,
    // and the next start gets the port only then (it retries every second).
    int waitMs = 60000;
    // The modem sends one byte at a time with this gap (1 ms: about the
    // 960 bytes a second of a 9600-baud line); 0 sends at once.
    int byteGapMs = 0;
    // The modem reports its storage as it is (40 entries), so the program
    // purges it: a message gone from the modem must be whole in the file.
    bool purges = false;
    // The program lists in PDU mode (the settings store's MODEM\Format is
    // set); bodies are short then, as one PDU holds them.
    bool pdu = false;
};

struct KillLoopReport {
    int kills = 0;
    int injected = 0;       // messages the modem received
    int listed = 0;         // messages the modem listed (and so marked read)
    int whole = 0;          // messages whole in the file at the end
    int torn = 0;           // entries left torn by a kill, each at the end of the file then
    int lostInFlight = 0;   // listed but never written: in flight at a kill
    int purged = 0;         // messages the program deleted from the modem
    int heldWhileFull = 0;  // messages the network had to hold while the storage was full
    int endedTornLine = 0;  // starts that found a torn last line and wrote after it
    // Broken promises, one line each; empty when every check held.
    std::vector<std::string> problems;
};

// The modem (COM1 in the settings store of XDG_CONFIG_HOME must lead to it)
// gets its storage and storage report set up for the run: without purges,
// room for every message and never a purge, so a message it has listed stays
// marked read; with them, a storage that fills and is purged.
KillLoopReport runKillLoop(modemsim::SimModem& modem, const KillLoopSetup& setup);

// The figures on one line: kills, messages injected, listed, whole, torn, lost.
std::string describe(const KillLoopReport& report);

}  // namespace quorvin::testing
