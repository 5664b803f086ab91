// sendAndWait and the receive path on the main window, against the simulated
// modem in memory; on a pseudo-terminal where the terminal is the point.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTimer>

#include "platform/cpu_time.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
using modemsim::Reply;

namespace {

// Drives one command at a time through sendAndWait and checks its result together with what the
// window keeps of it: the last reply, the reply box and the traffic log. SetUp creates the form
// first, because the exchanges need an open port. A test then sets how the modem behaves, by an
// override, silence or a delay, and makes the blocking call. Anything that has to happen during
// that call is queued beforehand with QTimer::singleShot, since the wait runs the event loop and
// the timer fires inside it.
class Exchange : public WindowFixture {
protected:
    // TEST_F constructs the fixture without arguments, so the usual line has to be a default
    // argument.
    explicit Exchange(ModemLine line = ModemLine::InMemory) : WindowFixture(line) {}
    void SetUp() override {
        WindowFixture::SetUp();
        createForm();
        // With the port closed sendAndWait returns NoPort at once. A fatal failure in SetUp keeps
        // the test body from running on that state.
        ASSERT_TRUE(form_->station().port().connected());
    }
    TMainForm& f() { return *form_; }
};

// What only a terminal shows: bytes that trickle in one at a time from the
// modem's own thread, a device that hangs up under a wait.
class ExchangeOnTerminal : public Exchange {
protected:
    ExchangeOnTerminal() : Exchange(ModemLine::Terminal) {}
};

}  // namespace

TEST_F(Exchange, OkEndsALoggedCommand) {
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::Ok);
    EXPECT_EQ(f().station().channel().replies().lastReply(), "OK");
    EXPECT_EQ(f().RxSendMsg->text(), "OK");
    EXPECT_EQ(trafficLines(), (QStringList{"TX: AT", "RX: OK"}));
    // The exchange has to be idle again once the call returns: no command in flight and none left
    // pending.
    EXPECT_FALSE(f().station().channel().commandInFlight());
    EXPECT_TRUE(f().station().channel().replies().pendingCommand().empty());
}

TEST_F(ExchangeOnTerminal, RepliesSplitIntoSingleBytes) {
    sim_->setSplitBytes(true);
    sim_->setSignal(17);
    EXPECT_EQ(f().station().channel().sendAndWait("AT+CSQ", {.timeoutMs = 2000}).result, SendResult::Ok);
    EXPECT_EQ(f().station().channel().replies().lastReply(), "+CSQ: 17,99");
    // A +CSQ value n stands for -113 + 2n dBm, so 17 gives -113 + 34 = -79. The display follows
    // the reply although this command is not logged.
    EXPECT_EQ(f().InSgLevel->text(), "-79");
}

TEST_F(Exchange, ErrorIsAFailureShownInRed) {
    modem_.overrideReply("AT+X", Reply::error());
    EXPECT_EQ(f().station().channel().sendAndWait("AT+X", {.logReplies = true}).result, SendResult::Error);
    EXPECT_EQ(f().station().channel().replies().lastReply(), "ERROR");
    EXPECT_EQ(trafficLines().last(), "RX: ERROR");
}

TEST_F(Exchange, PromptEndsASubmissionsCommandWithoutOk) {
    // textEntry announces that a message body follows, so the "> " prompt is accepted as the end
    // of the command and reported in Answer::prompt.
    const Answer opened =
        f().station().channel().sendAndWait("AT+CMGS=\"5550100\"", {.logReplies = true, .textEntry = true});
    EXPECT_EQ(opened.result, SendResult::Ok);
    EXPECT_TRUE(opened.prompt);
    EXPECT_EQ(f().station().channel().replies().lastReply(), "> ");
    // The body ends with Ctrl-Z and no line end.
    EXPECT_EQ(
        f().station()
            .channel()
            .sendAndWait("HOLA\x1A",
                         {.logReplies = true, .appendCrLf = false, .timeoutMs = 2000, .textEntry = true})
            .result,
        SendResult::Ok);
    // Fatal, because the next line indexes the first submission.
    ASSERT_EQ(submitted().size(), 1u);
    // The closing 0x1A ends the text entry and is not part of the body.
    EXPECT_EQ(submitted()[0].body, "HOLA");
}

// A prompt that no message body follows would turn the next commands into
// message text: it ends nothing, and ESC takes the modem out of text entry.
TEST_F(Exchange, PromptThatNoBodyFollowsIsCancelled) {
    // The same command as above but without textEntry. Here the prompt does not end the wait; the
    // answer to ESC does, and prompt stays false.
    const Answer unasked = f().station().channel().sendAndWait("AT+CMGS=\"5550100\"", {.logReplies = true});
    EXPECT_EQ(unasked.result, SendResult::Ok) << "the modem's answer to ESC ends the command";
    EXPECT_FALSE(unasked.prompt);
    EXPECT_FALSE(modem_.inTextEntry());
    // Were the modem still in text entry, it would take this AT as message text and not answer OK.
    EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);
    EXPECT_TRUE(submitted().empty());
    // The ESC does not count as a command, so just the two lines sent here are listed.
    EXPECT_EQ(commands(), (std::vector<std::string>{"AT+CMGS=\"5550100\"", "AT"}));
}

TEST_F(Exchange, TimeoutIsShownOnlyForLoggedCommands) {
    modem_.setSilent(true);
    // A marker text: if the unlogged timeout wrote to the reply box, it would be gone.
    f().RxSendMsg->setText("antes");
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.timeoutMs = 100}).result, SendResult::Timeout);
    EXPECT_EQ(f().RxSendMsg->text(), "antes");
    EXPECT_TRUE(trafficLines().isEmpty());

    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true, .timeoutMs = 100}).result,
              SendResult::Timeout);
    EXPECT_EQ(f().RxSendMsg->text(), "FUERA DE TIEMPO");
    // The list is compared whole, so it also shows that the first, unlogged attempt left no line.
    EXPECT_EQ(trafficLines(), (QStringList{"TX: AT", "RX: FUERA DE TIEMPO"}));
    EXPECT_TRUE(f().station().channel().replies().lastReply().empty());
    EXPECT_FALSE(f().station().channel().replies().awaitingReply());
}

TEST_F(Exchange, UnsolicitedLineBeforeTheReplyIsTheFirstReply) {
    // The reply is held back 200 ms and the unsolicited line is injected after 20 ms, so the line
    // arrives well inside the wait and before any answer to ATE0.
    setDelayMs(200);
    QTimer::singleShot(20, [&] { injectLine("+CMTI: \"SM\",3"); });
    EXPECT_EQ(f().station().channel().sendAndWait("ATE0", {.timeoutMs = 2000}).result, SendResult::Ok);
    EXPECT_EQ(f().station().channel().replies().lastReply(), "+CMTI: \"SM\",3");
}

TEST_F(Exchange, ClosedPortWritesNothingAndChangesNothing) {
    // Leaves a known "OK" in the last reply and the reply box, so that the checks after the
    // closed-port call can tell unchanged from empty.
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::Ok);
    f().station().port().close();
    clearLog();
    EXPECT_EQ(f().station().channel().sendAndWait("ATI", {.logReplies = true}).result, SendResult::NoPort);
    EXPECT_EQ(f().station().channel().replies().lastReply(), "OK");
    EXPECT_EQ(f().RxSendMsg->text(), "OK");
    // clearLog() empties the modem's record of received bytes and not the window's traffic log, so
    // the first exchange is still listed here.
    EXPECT_EQ(trafficLines(),
              (QStringList{"TX: AT", "RX: OK", QString::fromUtf8("Puerto cerrado: no se envió ATI")}));
    EXPECT_TRUE(receivedBytes().empty());
}

TEST_F(Exchange, EmptyCommandWritesCrLfAloneAndWaits) {
    // Drops what start-up sent, so that receivedBytes() holds this exchange alone.
    clearLog();
    EXPECT_EQ(f().station().channel().sendAndWait("", {.logReplies = true, .timeoutMs = 150}).result,
              SendResult::Timeout);  // the modem ignores empty lines
    EXPECT_EQ(receivedBytes(), "\r\n");
}

TEST_F(Exchange, InnerCommandTakesTheExchangeOver) {
    modem_.overrideReply("AT+SLOW", Reply::silent());
    modem_.setSignal(20);
    // Starts as a value the test does not expect, so an inner call that never ran is noticed.
    SendResult inner = SendResult::NoPort;
    // Fires while the outer call waits, so this sendAndWait runs nested inside it and returns
    // first.
    QTimer::singleShot(30, [&] { inner = f().station().channel().sendAndWait("AT+CSQ").result; });
    QElapsedTimer clock;
    clock.start();
    const SendResult outer = f().station().channel().sendAndWait("AT+SLOW", {.timeoutMs = 5000}).result;
    EXPECT_EQ(inner, SendResult::Ok);
    EXPECT_EQ(outer, SendResult::Ok);  // completes with the inner command's first reply
    EXPECT_EQ(f().station().channel().replies().lastReply(), "+CSQ: 20,99");
    // Under the outer limit of 5000 ms, which shows that a reply ended the outer wait and not its
    // timeout.
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST_F(Exchange, ClickThatStopsTheReplyTimerEndsTheWaitAsTimeout) {
    modem_.setSilent(true);
    // The script button stops the reply timer first; its file dialog is cancelled.
    QTimer::singleShot(30, [&] { f().BSendFile->click(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true, .timeoutMs = 10000}).result,
              SendResult::Timeout);
    EXPECT_LT(clock.elapsed(), 5000);
    // One file dialog proves that the click was handled during the wait.
    EXPECT_EQ(dialogs_.fileDialogs, 1);
    EXPECT_EQ(trafficLines().last(), "RX: FUERA DE TIEMPO");
}

TEST_F(ExchangeOnTerminal, HangUpDuringAWaitEndsItAndClosesThePortWithoutSpinning) {
    // With no reply to come, the hang-up is what can end the wait before its timeout.
    sim_->setSilent(true);
    // The window as context: a test that ends early leaves no hang-up behind.
    QTimer::singleShot(30, form_.get(), [&] { sim_->hangUp(); });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f().station()
                  .channel()
                  .sendAndWait("AT", {.logReplies = true, .timeoutMs = kMessageBodyTimeoutMs})
                  .result,
              SendResult::Timeout);
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    // Dividing milliseconds by 2000 gives half the timeout in seconds: 20000 would allow 10 s.
    EXPECT_LT(wall, kMessageBodyTimeoutMs / 2000.0)
        << "the wait must end when the port goes, not by its timeout";
    // A spinning wait would use about as much processor time as wall time. The 0.05 s covers fixed
    // costs when the wait is very short: a wall time of 0.04 s allows 0.07 s.
    EXPECT_LT(cpu, wall / 2 + 0.05) << "the wait must block, not spin";
    EXPECT_FALSE(f().station().port().connected());
    // The next tick finds the port closed.
    f().timerProc1000Timer();
    EXPECT_EQ(f().lampColour(), clRed);
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::NoPort);
}

TEST_F(Exchange, ClosingTheWindowEndsAWaitAtOnce) {
    modem_.setSilent(true);
    QTimer::singleShot(30, [&] { f().close(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true, .timeoutMs = 10000}).result,
              SendResult::Timeout);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(trafficLines().last(), "RX: FUERA DE TIEMPO");
    EXPECT_FALSE(f().station().port().connected());
    // form_ still owns the closed window, so its channel can be called; it reports the closed port
    // without waiting.
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::NoPort);
}

TEST_F(Exchange, ModemTextIsShownAsPlainText) {
    modem_.overrideReply("ATI", Reply::raw("\r\n<b>Quorvin & co</b>\r\n\r\nOK\r\n"));
    EXPECT_EQ(f().station().channel().sendAndWait("ATI", {.logReplies = true}).result, SendResult::Ok);
    // The tags and the ampersand have to come back as sent; text taken for markup would lose its
    // tags.
    EXPECT_TRUE(trafficLines().contains("RX: <b>Quorvin & co</b>"));
}
