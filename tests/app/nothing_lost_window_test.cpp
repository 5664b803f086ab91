// Nothing lost against modems as their manuals describe them: one that powers
// on in PDU mode, a SIM still busy after start-up, a store of messages read
// before the program ran, a restart after a listing cut short, and another
// program writing to rxsms.dat.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <string>
#include <vector>

#include "inbox/capture_ledger.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

struct Sms {
    std::string sender, stamp, body;
};
std::string entryOf(const Sms& m) { return formatSmsEntry(m.sender, m.stamp, m.body); }

Sms numbered(int i) {
    return {"+54911555501" + std::to_string(10 + i), "26/12/15,10:30:" + std::to_string(10 + i) + "-12",
            "MENSAJE " + std::to_string(i)};
}

class NothingLost : public WindowFixture {
protected:
    TMainForm& f() { return *form_; }
    // Unread messages waiting in the modem before the program starts.
    std::string addUnread(int count) {
        std::string entries;
        for (int i = 1; i <= count; ++i) {
            const Sms m = numbered(i);
            modem_.addMessage("REC UNREAD", m.sender, m.stamp, m.body);
            entries += entryOf(m);
        }
        return entries;
    }
    // Ticks until the storage has had a chance to be purged several times.
    void tickMany(int ticks) {
        for (int i = 0; i < ticks; ++i) tick();
    }
};

}  // namespace

// Powered on in PDU mode: the first listing is refused, text mode is set and
// the listing sent again in the same cycle; every message is logged before any
// purge deletes it.
TEST_F(NothingLost, ModemPoweredOnInPduMode) {
    modem_.setTextMode(false);
    modem_.setCapacity(20);
    const std::string entries = addUnread(10);
    createForm(true, false);
    ASSERT_TRUE(f().station().port().connected());
    const Commands first = tick();
    EXPECT_EQ(std::count(first.begin(), first.end(), "AT+CMGF=1"), 1) << "text mode set once, at start";
    tickMany(6);
    EXPECT_EQ(readFile(logPath()), entries);
    EXPECT_TRUE(stored().empty()) << "purged once logged";
}

// A SIM busy for the first six listings while the storage already reports 12
// of 20 used: no purge until a listing has ended with OK.
TEST_F(NothingLost, SimBusyAfterStartUp) {
    modemsim::Quirks quirks;
    quirks.simBusyListings = 6;
    modem_.setQuirks(quirks);
    modem_.setCapacity(20);
    const std::string entries = addUnread(12);
    createForm(true, false);
    ASSERT_TRUE(f().station().port().connected());
    // Each cycle lists twice while the read listing is due: six busy
    // listings are three cycles.
    for (int i = 0; i < 3; ++i) {
        for (const std::string& command : tick())
            EXPECT_NE(command.rfind("AT+CMGD", 0), 0u) << "no purge yet";
    }
    tickMany(8);
    EXPECT_EQ(readFile(logPath()), entries);
    EXPECT_TRUE(stored().empty());
}

// Messages read before the program ran are never logged, at start or when a
// cut listing is fetched again; "Borrar SMS" brings nothing back.
TEST_F(NothingLost, MessagesReadBeforeAreNeverLogged) {
    for (int i = 1; i <= 3; ++i) {
        const Sms m = numbered(100 + i);
        modem_.addMessage("REC READ", m.sender, m.stamp, m.body);
    }
    createForm(true, false);
    ASSERT_TRUE(f().station().port().connected());
    EXPECT_EQ(tick(), kRecoveryCycle);
    EXPECT_EQ(readFile(logPath()), "");
    const Sms fresh = numbered(1);
    receiveMessage(fresh.sender, fresh.stamp, fresh.body);
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), entryOf(fresh));
}

// Killed in the middle of a listing that marked messages read: the next start
// lists the read messages once and logs those, and nothing read before.
TEST_F(NothingLost, RestartAfterAListingCutShort) {
    // What the killed program left: the ledger knows one message read before
    // and was unsure (a listing under way); the modem marked three read.
    const Sms older = numbered(50);
    QDir().mkpath(programDir());
    {
        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(programDir() + "/rxsms.ledger"));
        ledger.record(CaptureLedger::keyOf({older.sender, older.stamp, older.body}),
                      CaptureLedger::State::ReadBefore);
        ledger.setUnsure(true);
    }
    modem_.addMessage("REC READ", older.sender, older.stamp, older.body);
    std::string entries;
    for (int i = 1; i <= 3; ++i) {
        const Sms m = numbered(i);
        modem_.addMessage("REC READ", m.sender, m.stamp, m.body);
        entries += entryOf(m);
    }
    createForm(true, false);
    ASSERT_TRUE(f().station().port().connected());
    EXPECT_EQ(tick(), kRecoveryCycle);
    EXPECT_EQ(readFile(logPath()), entries);
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), entries);
    // Started again after a clean cycle: nothing more.
    form_.reset();
    createForm(true, false);
    tick();
    EXPECT_EQ(readFile(logPath()), entries);
}

// Another program appends to rxsms.dat: its lines are kept, shown, and ours
// follow them.
TEST_F(NothingLost, AnotherWriterIsKept) {
    createForm(true, false);
    ASSERT_TRUE(f().station().port().connected());
    tick();
    const Sms first = numbered(1);
    receiveMessage(first.sender, first.stamp, first.body);
    tick();
    std::string theirs;
    for (int i = 1; i <= 15; ++i) theirs += "LINEA AJENA " + std::to_string(i) + "\r\n";
    writeFile(logPath(), entryOf(first) + theirs);
    tick();
    EXPECT_EQ(f().station().smsLog().text(), entryOf(first) + theirs) << "the view shows the file as it is";
    const Sms second = numbered(2);
    receiveMessage(second.sender, second.stamp, second.body);
    tick();
    EXPECT_EQ(readFile(logPath()), entryOf(first) + theirs + entryOf(second));
    EXPECT_EQ(f().station().smsLog().text(), readFile(logPath()));
}
