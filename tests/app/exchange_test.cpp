// SendAndWait and the receive path on the main window, against the simulated
// modem on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTimer>

#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
using modemsim::Reply;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Exchange : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        createForm();
        ASSERT_TRUE(form_->ComPort->Connected());
    }
    TMainForm& f() { return *form_; }
};

}  // namespace

TEST_F(Exchange, OkEndsALoggedCommand) {
    EXPECT_EQ(f().SendAndWait("AT", true, true, 1000), SendOk);
    EXPECT_EQ(f().LastReply, "OK");
    EXPECT_EQ(f().RxSendMsg->text(), "OK");
    EXPECT_EQ(trafficLines(), (QStringList{"TX: AT", "RX: OK"}));
    EXPECT_FALSE(f().TimerRxFt->Enabled());
    EXPECT_TRUE(f().PendingCmd.empty());
}

TEST_F(Exchange, RepliesSplitIntoSingleBytes) {
    sim_->setSplitBytes(true);
    sim_->setSignal(17);
    EXPECT_EQ(f().SendAndWait("AT+CSQ", false, true, 2000), SendOk);
    EXPECT_EQ(f().LastReply, "+CSQ: 17,99");
    EXPECT_EQ(f().InSgLevel->text(), "-79");
}

TEST_F(Exchange, ErrorIsAFailureShownInRed) {
    sim_->overrideReply("AT+X", Reply::error());
    EXPECT_EQ(f().SendAndWait("AT+X", true, true, 1000), SendError);
    EXPECT_EQ(f().LastReply, "ERROR");
    EXPECT_EQ(trafficLines().last(), "RX: ERROR");
}

TEST_F(Exchange, PromptEndsTheCommandWithoutOk) {
    EXPECT_EQ(f().SendAndWait("AT+CMGS=\"5550100\"", true, true, 1000), SendOk);
    EXPECT_TRUE(f().PromptSeen());
    EXPECT_EQ(f().LastReply, "> ");
    // The body ends with Ctrl-Z and no line end.
    EXPECT_EQ(f().SendAndWait("HOLA\x1A", true, false, 2000), SendOk);
    ASSERT_EQ(sim_->submitted().size(), 1u);
    EXPECT_EQ(sim_->submitted()[0].body, "HOLA");
}

TEST_F(Exchange, TimeoutIsShownOnlyForLoggedCommands) {
    sim_->setSilent(true);
    f().RxSendMsg->setText("antes");
    EXPECT_EQ(f().SendAndWait("AT", false, true, 100), SendTimeout);
    EXPECT_EQ(f().RxSendMsg->text(), "antes");
    EXPECT_TRUE(trafficLines().isEmpty());

    EXPECT_EQ(f().SendAndWait("AT", true, true, 100), SendTimeout);
    EXPECT_EQ(f().RxSendMsg->text(), "FUERA DE TIEMPO");
    EXPECT_EQ(trafficLines(), (QStringList{"TX: AT", "RX: FUERA DE TIEMPO"}));
    EXPECT_TRUE(f().LastReply.empty());
    EXPECT_FALSE(f().AwaitingReply);
}

TEST_F(Exchange, UnsolicitedLineBeforeTheReplyIsTheFirstReply) {
    sim_->setDelayMs(200);
    QTimer::singleShot(20, [&] { sim_->injectLine("+CMTI: \"SM\",3"); });
    EXPECT_EQ(f().SendAndWait("ATE0", false, true, 2000), SendOk);
    EXPECT_EQ(f().LastReply, "+CMTI: \"SM\",3");
}

TEST_F(Exchange, ClosedPortWritesNothingAndChangesNothing) {
    EXPECT_EQ(f().SendAndWait("AT", true, true, 1000), SendOk);
    f().ComPort->Close();
    sim_->clearLog();
    EXPECT_EQ(f().SendAndWait("ATI", true, true, 1000), SendNoPort);
    EXPECT_EQ(f().LastReply, "OK");
    EXPECT_EQ(f().RxSendMsg->text(), "OK");
    EXPECT_EQ(trafficLines(), (QStringList{"TX: AT", "RX: OK"}));
    EXPECT_TRUE(sim_->receivedBytes().empty());
}

TEST_F(Exchange, EmptyCommandWritesCrLfAloneAndWaits) {
    sim_->clearLog();
    EXPECT_EQ(f().SendAndWait("", true, true, 150), SendTimeout);  // the modem ignores empty lines
    EXPECT_EQ(sim_->receivedBytes(), "\r\n");
}

TEST_F(Exchange, InnerCommandTakesTheExchangeOver) {
    sim_->overrideReply("AT+SLOW", Reply::silent());
    sim_->setSignal(20);
    int inner = -1;
    QTimer::singleShot(30, [&] { inner = f().SendAndWait("AT+CSQ", false, true, 1000); });
    QElapsedTimer clock;
    clock.start();
    const int outer = f().SendAndWait("AT+SLOW", false, true, 5000);
    EXPECT_EQ(inner, SendOk);
    EXPECT_EQ(outer, SendOk);  // completes with the inner command's first reply
    EXPECT_EQ(f().LastReply, "+CSQ: 20,99");
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST_F(Exchange, ClickThatStopsTheReplyTimerEndsTheWaitAsTimeout) {
    sim_->setSilent(true);
    // The script button stops the reply timer first; its file dialog is cancelled.
    QTimer::singleShot(30, [&] { f().BSendFile->click(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f().SendAndWait("AT", true, true, 10000), SendTimeout);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(dialogs_.fileDialogs, 1);
    EXPECT_EQ(trafficLines().last(), "RX: FUERA DE TIEMPO");
}

TEST_F(Exchange, HangUpDuringAWaitClosesThePortWithoutSpinning) {
    sim_->setSilent(true);
    QTimer::singleShot(30, [&] { sim_->hangUp(); });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f().SendAndWait("AT", true, true, 1500), SendTimeout);
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    EXPECT_GE(wall, 1.4);  // ended by its own timeout
    EXPECT_LT(cpu, wall / 2) << "the wait must block, not spin";
    EXPECT_FALSE(f().ComPort->Connected());
    // The next tick finds the port closed.
    f().TimerProc1000Timer();
    EXPECT_EQ(f().lampColour(), clRed);
    EXPECT_EQ(f().SendAndWait("AT", true, true, 1000), SendNoPort);
}

TEST_F(Exchange, ClosingTheWindowEndsAWaitAtOnce) {
    sim_->setSilent(true);
    QTimer::singleShot(30, [&] { f().close(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f().SendAndWait("AT", true, true, 10000), SendTimeout);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(trafficLines().last(), "RX: FUERA DE TIEMPO");
    EXPECT_FALSE(f().ComPort->Connected());
    EXPECT_EQ(f().SendAndWait("AT", true, true, 1000), SendNoPort);
}

TEST_F(Exchange, ModemTextIsShownAsPlainText) {
    sim_->overrideReply("ATI", Reply::raw("\r\n<b>Quorvin & co</b>\r\n\r\nOK\r\n"));
    EXPECT_EQ(f().SendAndWait("ATI", true, true, 1000), SendOk);
    EXPECT_TRUE(trafficLines().contains("RX: <b>Quorvin & co</b>"));
}
