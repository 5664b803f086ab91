// The supervision cycle on the main window against the simulated modem: the
// lamp, the signal caption, unread messages reaching Memo2 and rxsms.dat, the
// typed command deferred by a cycle, and the pacing and ending of purges.
#include <gtest/gtest.h>

#include <QTimer>
#include <string>
#include <vector>

#include "panel/send_cmd_form.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
using modemsim::Reply;

namespace {

const Commands kCycleWhilePurgeDue = {"ATE0", "AT+CSQ", kListUnread};
// A purge lists the read messages too: it deletes only what a complete
// listing of its cycle showed, logged.
const Commands kPurgeCycle = {"ATE0", "AT+CSQ", kListUnread, kListRead};

Commands deletions(int first, int last) {
    Commands out;
    for (int i = first; i <= last; ++i) out.push_back("AT+CMGD=" + std::to_string(i));
    return out;
}

Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SupervisionWindow : public WindowFixture {
protected:
    explicit SupervisionWindow(ModemLine line = ModemLine::InMemory) : WindowFixture(line) {}
    void SetUp() override {
        WindowFixture::SetUp();
        createForm();
        ASSERT_TRUE(form_->station().port().connected());
        clearLog();
    }
    TMainForm& f() { return *form_; }

    // Fills storage to 15 of 30 with read messages (never listed as unread)
    // and runs the cycle whose storage query reports it filling; the fourth
    // cycle after it purges.
    void reportStorageFilling() {
        for (int i = 0; i < 15; ++i) modem_.addMessage("REC READ", "+100", "26/01/01,00:00:00-12", "VIEJO");
        EXPECT_EQ(tick(), kFullCycle);
        ASSERT_TRUE(f().station().supervisor().pressure().PurgePending);
    }

    std::vector<int> storedIndices() const {
        std::vector<int> out;
        for (const auto& m : stored()) out.push_back(m.index);
        return out;
    }
};

// End to end: messages from the modem's own thread, through a pseudo-terminal
// and the serial port, to the window and the file.
class SupervisionWindowOnTerminal : public SupervisionWindow {
protected:
    SupervisionWindowOnTerminal() : SupervisionWindow(ModemLine::Terminal) {}
};

TEST_F(SupervisionWindow, ClosedPortTurnsTheLampRedAndSendsNothing) {
    f().station().port().close();
    f().setLamp(clLime);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(f().lampColour(), clRed);
        EXPECT_TRUE(f().station().tickTimer().enabled()) << "the tick timer must run again";
    }
    EXPECT_TRUE(receivedBytes().empty());
}

TEST_F(SupervisionWindow, CycleChecksTheLinkReadsTheSignalAndQueriesStorage) {
    modem_.setSignal(17);
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(f().InSgLevel->text(), "-79");
    EXPECT_TRUE(trafficLines().isEmpty()) << "supervision traffic is not shown";
    EXPECT_TRUE(f().station().tickTimer().enabled());
    EXPECT_FALSE(f().station().channel().commandInFlight());

    modem_.setSignal(99);
    tick();
    EXPECT_EQ(f().InSgLevel->text(), QString::fromUtf8("Sin señal"));
}

TEST_F(SupervisionWindow, FailedLinkCheckTurnsTheLampYellowAndEndsTheCycle) {
    modem_.overrideReply("ATE0", Reply::error());
    EXPECT_EQ(tick(), Commands{"ATE0"});
    EXPECT_EQ(f().lampColour(), clYellow);
    EXPECT_EQ(f().InSgLevel->text(), kUnknownSignal);

    modem_.clearOverrides();
    // The modem answers again: the SIM and the network are asked afresh.
    EXPECT_EQ(tick(), kReturnCycle);
    EXPECT_EQ(f().lampColour(), clLime);
}

// Multi-line body, Windows-1252 accents and a body longer than 511 bytes: the
// file must hold the modem's bytes unchanged and the view the same lines.
TEST_F(SupervisionWindowOnTerminal, UnreadMessagesReachTheViewAndTheFileOnceInOrder) {
    const std::string longLine(400, 'x');
    sim_->addMessage("REC UNREAD", "+5491155550100", "26/12/15,10:30:00-12",
                     "ESTADO\r\nSALIDA1 ON\r\nSALIDA2 OFF");
    sim_->addMessage("REC UNREAD", "+34600111222", "26/12/15,10:31:00-12",
                     "Se\xF1"
                     "al baja en \xE1rea \x80");
    sim_->addMessage("REC UNREAD", "+34600111222", "26/12/15,10:32:00-12", longLine + "\r\n" + longLine);

    EXPECT_EQ(tick(), kFullCycle);
    const std::string expected =
        "============= SMS RECIBIDO =============\r\n"
        "SMS: FROM=+5491155550100 [26/12/15,10:30:00-12]\r\n"
        "ESTADO\r\n"
        "SALIDA1 ON\r\n"
        "SALIDA2 OFF\r\n"
        "========================================\r\n"
        "============= SMS RECIBIDO =============\r\n"
        "SMS: FROM=+34600111222 [26/12/15,10:31:00-12]\r\n"
        "Se\xF1"
        "al baja en \xE1rea \x80\r\n"
        "========================================\r\n"
        "============= SMS RECIBIDO =============\r\n"
        "SMS: FROM=+34600111222 [26/12/15,10:32:00-12]\r\n" +
        longLine + "\r\n" + longLine + "\r\n" + "========================================\r\n";
    EXPECT_EQ(readFile(logPath()), expected);
    const QString view = QString::fromUtf8(
                             "============= SMS RECIBIDO =============\n"
                             "SMS: FROM=+5491155550100 [26/12/15,10:30:00-12]\n"
                             "ESTADO\n"
                             "SALIDA1 ON\n"
                             "SALIDA2 OFF\n"
                             "========================================\n"
                             "============= SMS RECIBIDO =============\n"
                             "SMS: FROM=+34600111222 [26/12/15,10:31:00-12]\n"
                             "Señal baja en área €\n"
                             "========================================\n"
                             "============= SMS RECIBIDO =============\n"
                             "SMS: FROM=+34600111222 [26/12/15,10:32:00-12]\n") +
                         QString::fromStdString(longLine + "\n" + longLine + "\n") +
                         "========================================";
    EXPECT_EQ(f().Memo2->toPlainText(), view);

    // The modem has marked them read; the next cycle logs nothing again.
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), expected);
    EXPECT_EQ(f().Memo2->toPlainText(), view);
}

TEST_F(SupervisionWindow, ReadEntryOfAListingIsNotLogged) {
    modem_.overrideReply(kListUnread,
                         Reply::raw("\r\n+CMGL: 4,\"REC READ\",\"+100\",,\"26/12/15,09:00:00-12\"\r\n"
                                    "YA LEIDO\r\n"
                                    "\r\n+CMGL: 5,\"REC UNREAD\",\"+200\",,\"26/12/15,09:05:00-12\"\r\n"
                                    "NUEVO\r\n"
                                    "\r\nOK\r\n"));
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()),
              "============= SMS RECIBIDO =============\r\n"
              "SMS: FROM=+200 [26/12/15,09:05:00-12]\r\n"
              "NUEVO\r\n"
              "========================================\r\n");
}

// Clicks on "Enviar AT" while a cycle waits are deferred to its end and give
// one command, with the text the box holds then.
TEST_F(SupervisionWindow, ClicksDuringACycleGiveOneCommandAfterIt) {
    modem_.overrideReply("ATI", Reply::raw("\r\nQUORVIN MODEMSIM\r\n\r\nOK\r\n"));
    bool clickedDuringCycle = false;
    QTimer::singleShot(0, &f(), [&] {
        clickedDuringCycle = !f().station().tickTimer().enabled();
        f().InSendMsg->setText("AT+CGMI");
        f().BSendMsg->click();
        f().InSendMsg->setText("AT+CGMM");
        f().BSendMsg->click();
        f().BSendMsg->click();
        f().InSendMsg->setText("ATI");
    });
    EXPECT_EQ(tick(), kFullCycle + Commands{"ATI"});
    EXPECT_TRUE(clickedDuringCycle);
    EXPECT_EQ(trafficLines(), (QStringList{"TX: ATI", "RX: QUORVIN MODEMSIM", "RX: OK"}));
    EXPECT_FALSE(f().station().supervisor().isDeferred(AfterCycle::TypedCommand));
    EXPECT_TRUE(f().BSendMsg->isEnabled());
}

TEST_F(SupervisionWindow, TickWhileTheChannelIsBusyOnlyCountsTicks) {
    struct Case {
        const char* why;
        bool script;  // a script runs; otherwise a typed command waits for its reply
    };
    const Case cases[] = {{"script runs", true}, {"typed command waits", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        clearLog();
        f().setLamp(clYellow);
        const int ticksBefore = f().station().supervisor().pressure().PollTicks;
        Commands sentDuringTick{"<tick not run>"};
        auto busyTick = [&] {
            // The command in flight is counted before the tick.
            EXPECT_TRUE(QTest::qWaitFor([&] { return received("AT"); }, 5000));
            const auto before = commands().size();
            f().timerProc1000Timer();
            const auto all = commands();
            sentDuringTick.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        };
        if (c.script) {
            const QString script = dir_.path() + "/tick.txt";
            writeFile(script, "AT\r\n");
            dialogs_.files.push_back(script);
            setDelayMs(100);
            QTimer::singleShot(0, &f(), busyTick);
            f().BSendFile->click();
            setDelayMs(0);
            EXPECT_EQ(commands(), Commands{"AT"});
        } else {
            setDelayMs(100);
            QTimer::singleShot(0, &f(), busyTick);
            f().InSendMsg->setText("AT");
            f().BSendMsg->click();
            setDelayMs(0);
            EXPECT_EQ(commands(), Commands{"AT"});
        }
        // The simulated modem records on its own thread: the operator's "AT"
        // may be recorded while the tick runs. The tick itself sends nothing.
        std::erase(sentDuringTick, "AT");
        EXPECT_EQ(sentDuringTick, Commands{});
        EXPECT_EQ(f().station().supervisor().pressure().PollTicks, ticksBefore + 1);
        EXPECT_EQ(f().lampColour(), clYellow);
    }
}

TEST_F(SupervisionWindow, PurgeComesAtTheFourthCycleAfterStorageFills) {
    reportStorageFilling();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(tick(), kCycleWhilePurgeDue);
    }
    // The 15 entries listed, and logged once (the same message fifteen
    // times), no further.
    EXPECT_EQ(tick(), kPurgeCycle + deletions(1, 15));
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(f().station().supervisor().pressure().PurgePending);
    EXPECT_EQ(tick(), kFullCycle);
}

TEST_F(SupervisionWindow, DeletionWithoutReplyEndsThePurge) {
    reportStorageFilling();
    for (int cycle = 1; cycle <= 3; ++cycle) tick();
    modem_.overrideReply("AT+CMGD=7", Reply::silent());
    EXPECT_EQ(tick(), kPurgeCycle + deletions(1, 7));
    EXPECT_EQ(storedIndices(), (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(f().lampColour(), clLime);
}

// One line says a purge ran and how far it got.
TEST_F(SupervisionWindow, PurgeIsOneLineInTheTrafficLog) {
    reportStorageFilling();
    for (int cycle = 1; cycle <= 3; ++cycle) tick();
    modem_.overrideReply("AT+CMGD=7", Reply::silent());
    tick();
    EXPECT_EQ(trafficLines().filter("Purga"),
              QStringList{QString::fromUtf8(
                  "Purga de la memoria del módem: posiciones 1, 2, 3, 4, 5, 6 borradas de 30; "
                  "se detuvo porque el módem no respondió a AT+CMGD=7")});
}

// A message announced during a purge may sit at an index not deleted yet:
// the purge leaves that index alone and goes on.
TEST_F(SupervisionWindow, NewMessageAnnouncedDuringAPurgeIsSkipped) {
    reportStorageFilling();
    for (int cycle = 1; cycle <= 3; ++cycle) tick();
    modem_.overrideReply("AT+CMGD=3", Reply::raw("\r\n+CMTI: \"SM\",16\r\n\r\nOK\r\n"));
    const int arrived = modem_.addMessage("REC UNREAD", "+200", "26/01/01,00:00:01-12", "NUEVO");
    ASSERT_EQ(arrived, 16);
    EXPECT_EQ(tick(), kPurgeCycle + deletions(1, 15));
    EXPECT_EQ(storedIndices(), (std::vector<int>{3, 16}))
        << "3 answered without deleting; 16 was announced after the listing";
    EXPECT_EQ(f().station().supervisor().pressure().PollTicks, 0);
    EXPECT_FALSE(f().station().supervisor().pressure().PurgePending);
}

// One message every second tick on a 20-slot store: listed messages no longer
// hold the purge back, so storage is emptied in time and none is refused.
TEST_F(SupervisionWindow, SteadyTrafficNeverFillsTheStore) {
    modem_.setCapacity(20);
    int added = 0;
    for (int t = 0; t < 48; ++t) {
        if (t % 2 == 0) {
            const int index = modem_.addMessage("REC UNREAD", "+5491155550100", "26/12/15,10:30:00-12",
                                                "ALARMA " + std::to_string(t));
            ASSERT_NE(index, -1) << "refused at tick " << t;
            ++added;
        }
        tick();
    }
    tick();
    std::size_t logged = 0;
    for (std::size_t at = 0;
         (at = f().station().smsLog().text().find("SMS RECIBIDO", at)) != std::string::npos; ++at)
        ++logged;
    EXPECT_EQ(logged, static_cast<std::size_t>(added)) << "every message logged, none deleted unread";
    for (const auto& m : stored()) EXPECT_NE(m.status, "REC UNREAD") << m.index;
}

// "Enviar Comando" pressed while a cycle waits opens the panel once the cycle
// has ended; supervision goes on while the panel is open.
TEST_F(SupervisionWindow, PanelAskedForDuringACycleOpensAfterItAndSupervisionGoesOn) {
    setDelayMs(100);
    bool panelDuringCycle = true;
    bool collectedWithPanelOpen = false;
    QTimer clickDuringCycle;
    clickDuringCycle.setInterval(5);
    QObject::connect(&clickDuringCycle, &QTimer::timeout, [&] {
        if (!received("ATE0")) return;
        clickDuringCycle.stop();
        f().BSendCmd->click();
        panelDuringCycle = f().commandPanel() != nullptr;
    });
    QTimer whilePanelOpen;
    whilePanelOpen.setInterval(5);
    QObject::connect(&whilePanelOpen, &QTimer::timeout, [&] {
        if (f().commandPanel() == nullptr) return;
        whilePanelOpen.stop();
        modem_.addMessage("REC UNREAD", "+5491155550100", "26/12/15,10:30:00-12", "CON EL PANEL ABIERTO");
        f().timerProc1000Timer();
        collectedWithPanelOpen =
            f().station().smsLog().text().find("CON EL PANEL ABIERTO") != std::string::npos;
        f().commandPanel()->BExit->click();
    });
    clickDuringCycle.start();
    whilePanelOpen.start();
    const Commands sent = tick();

    EXPECT_FALSE(panelDuringCycle) << "the panel never opens inside the cycle's wait";
    EXPECT_TRUE(collectedWithPanelOpen);
    ASSERT_GE(sent.size(), kFullCycle.size());
    EXPECT_EQ(Commands(sent.begin(), sent.begin() + 4), kFullCycle) << "the cycle was not cut short";
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(f().commandPanel(), nullptr);
}

}  // namespace
