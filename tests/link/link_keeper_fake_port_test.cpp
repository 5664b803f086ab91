// The link keeper on a port in memory: the reasons a port cannot be opened
// that a test run as root cannot provoke on a real device, how each failure
// of an open port is told, and what a pick or a failure in the middle of a
// listing leaves for the read listing.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <map>
#include <optional>

#include "link/link_keeper.h"
#include "tests/support/fake_port.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

struct Entries : PortDirectory {
    std::map<int, std::string> devices;
    std::vector<int> remembered;
    std::string devicePath(int index) override { return devices[index]; }
    void remember(int index) override { remembered.push_back(index); }
    QString problem() override { return {}; }
};

struct Screen : LinkView, TrafficView, SignalView, CaptureSink {
    std::optional<Lamp> lamp;
    QStringList notes;
    std::string signal = "-67";
    int logged = 0;
    void showLink(Lamp l, const QString&) override { lamp = l; }
    void linkNote(const QString& line, bool good) override { notes << (good ? "+ " : "- ") + line; }
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string& caption) override { signal = caption; }
    void logReceivedSms(const ReceivedMessage&) override { ++logged; }
};

class KeeperOnFakePort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The keeper looks for the device before it opens it: a file stands
        // for each one.
        for (int i = 0; i < 2; ++i) {
            const QString path = dir.path() + "/ttyUSB" + QString::number(i);
            QFile(path).open(QIODevice::WriteOnly);
            entries.devices[i] = path.toStdString();
        }
    }
    QString device(int index) { return QString::fromStdString(entries.devices[index]); }

    QTemporaryDir dir;
    Entries entries;
    Screen screen;
    SmsLog log;
    ReadRecovery recovery{screen, log};
    FakePort port;
    ModemChannel channel{port, screen, recovery, screen};
    LinkKeeper keeper{port, channel, recovery, entries, screen, screen};
};

}  // namespace

TEST_F(KeeperOnFakePort, RefusedOpenSaysWhy) {
    struct Case {
        const char* why;
        int error;
        LinkState state;
        QString text;  // how the reason starts
    };
    const Case cases[] = {
        {"no permission", EACCES, LinkState::NoPermission,
         "Sin permiso para abrir " + device(0) + ": el usuario debe pertenecer al grupo "},
        {"busy", EBUSY, LinkState::Busy, "El dispositivo " + device(0) + " está ocupado por otro programa."},
        {"anything else", EIO, LinkState::CannotOpen, "No se puede abrir " + device(0) + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        screen.notes.clear();
        port.refusals[entries.devices[0]] = c.error;
        keeper.choose(0);
        EXPECT_FALSE(port.connected());
        EXPECT_EQ(keeper.reason().state, c.state);
        EXPECT_EQ(screen.lamp, Lamp::Red);
        ASSERT_EQ(screen.notes.size(), 1);
        EXPECT_TRUE(screen.notes[0].startsWith("- " + c.text)) << screen.notes[0].toStdString();
        EXPECT_TRUE(entries.remembered.empty()) << "an entry that did not open is not kept";
    }
    // Once the device lets itself be opened, the next tick takes it.
    port.refusals.clear();
    EXPECT_TRUE(keeper.reopen());
    EXPECT_EQ(screen.lamp, Lamp::Yellow);
    EXPECT_EQ(entries.remembered, std::vector<int>{0});
}

TEST_F(KeeperOnFakePort, EachFailureOfAnOpenPortIsToldAndTriedAgain) {
    struct Case {
        PortFailure why;
        QString detail;
    };
    const Case cases[] = {
        {PortFailure::Read, "el dispositivo se desconectó o no se puede leer"},
        {PortFailure::Write, "error al escribir en el puerto"},
        {PortFailure::Gone, "el dispositivo dejó de estar disponible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        keeper.choose(0);
        keeper.linkChecked(Lamp::Lime);
        screen.notes.clear();
        screen.signal = "-67";
        port.fail(c.why);
        EXPECT_EQ(keeper.reason().state, LinkState::Lost);
        EXPECT_EQ(screen.notes,
                  QStringList{"- Se perdió el enlace con " + device(0) + ": " + c.detail + "."});
        EXPECT_EQ(screen.lamp, Lamp::Red);
        EXPECT_EQ(screen.signal, kUnknownSignal);
        EXPECT_TRUE(recovery.readListingDue());
        EXPECT_TRUE(keeper.reopen()) << "a failed port is opened again at the next tick";
    }
}

TEST_F(KeeperOnFakePort, PortClosedByOtherMeansIsNotReopened) {
    keeper.choose(0);
    const int opens = port.opens;
    port.close();
    EXPECT_FALSE(keeper.reopen());
    EXPECT_EQ(port.opens, opens);
}

// The modem marks a listed message read as it lists it: a message cut off in
// the middle of its listing, by a pick or a failing port, is held for the
// read listing instead of being logged cut or lost. A pick between commands
// cuts nothing.
TEST_F(KeeperOnFakePort, MessageCutOffInItsListingIsHeld) {
    enum class Cut { Pick, Failure };
    for (const Cut cut : {Cut::Pick, Cut::Failure}) {
        SCOPED_TRACE(cut == Cut::Pick ? "pick" : "failure");
        keeper.choose(0);
        port.onWrite = [&](std::string_view bytes) {
            if (!bytes.ends_with("\r\n")) return;
            port.arrive(
                "\r\n+CMGL: 1,\"REC UNREAD\",\"+5491155550100\",,\"26/12/15,10:30:00-12\"\r\nLINEA 1\r\n");
            QMetaObject::invokeMethod(
                &port,
                [&, cut] {
                    if (cut == Cut::Pick) {
                        keeper.choose(1);
                    } else {
                        port.fail(PortFailure::Read);
                    }
                },
                Qt::QueuedConnection);
        };
        EXPECT_EQ(channel.sendAndWait("AT+CMGL=\"REC UNREAD\"", {.timeoutMs = 5000}).result,
                  SendResult::Timeout);
        port.onWrite = nullptr;
        EXPECT_EQ(screen.logged, 0) << "the cut message is not logged cut";
        EXPECT_EQ(recovery.heldCount(), 1u);
        EXPECT_TRUE(recovery.readListingDue());
        recovery.readListingEnded(true);
        EXPECT_EQ(screen.logged, 1) << "a held message the read listing did not show is logged";
        screen.logged = 0;
    }

    keeper.choose(0);
    keeper.choose(1);
    EXPECT_EQ(recovery.heldCount(), 0u);
    EXPECT_FALSE(recovery.readListingDue()) << "a pick between commands cuts nothing";
}
