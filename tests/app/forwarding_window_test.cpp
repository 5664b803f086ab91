// The operator's program for received messages, named in the settings file,
// on the main window against the simulated modem.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <string>

#include "platform/text.h"
#include "settings/registry.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

// Checks that messages logged by the supervision cycle are handed to an external program, one run
// per message. setProgram() writes a shell script and stores its path before createForm() builds
// the window. Each timerProc1000Timer() call then runs one cycle, which reads the modem's
// messages, logs them and queues them for the forwarder. The program runs on after the cycle has
// returned, so the tests poll idle() while events are processed, and then read the script's output
// file or the failure lines in the traffic log.
const std::string kStamp = "26/12/15,10:30:00-12";

class ForwardingWindow : public WindowFixture {
protected:
    TMainForm& f() { return *form_; }

    // Writes an executable script and names it in the settings file.
    void setProgram(const std::string& body, int timeLimitSeconds = 0) {
        const QString path = dir_.path() + "/forward";
        writeFile(path, "#!/bin/sh\n" + body);
        // The script is started by its path, so it needs the execute bit, added here to the
        // permissions the file already has.
        QFile(path).setPermissions(QFile(path).permissions() | QFileDevice::ExeOwner);
        const QByteArray bytes = QFile::encodeName(path);
        // The size of a REG_SZ value counts the terminating NUL: a path of 20 bytes is stored as
        // 21.
        ASSERT_TRUE(appRegWriteValue("FORWARD", "Program", bytes.constData(),
                                     static_cast<uint32_t>(bytes.size() + 1), REG_SZ));
        // Zero writes no TimeLimit at all, which leaves the forwarder's own default in force.
        if (timeLimitSeconds > 0) {
            ASSERT_TRUE(appRegWriteDword("FORWARD", "TimeLimit", timeLimitSeconds));
        }
    }
    QString outPath() const { return dir_.path() + "/out"; }
    // Both parts are needed, as waiting() does not count the message whose program is running.
    bool idle() { return !f().station().forwarder()->running() && f().station().forwarder()->waiting() == 0; }
    QStringList forwardingFailures() const {
        return trafficLines().filter(QString::fromUtf8("Reenvío del SMS"));
    }
};

TEST_F(ForwardingWindow, EachLoggedMessageReachesTheProgramInOrder) {
    // Appending with >> keeps the output of both runs in one file, so their order can be checked.
    setProgram("printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" + outPath().toStdString() + "'\n");
    createForm();
    modem_.addMessage("REC UNREAD", "+5491155550100", kStamp, "ALARMA PUERTA\r\nSECTOR 2");
    // The literal is split because a hex escape takes in every hex digit that follows: \xCDA would
    // be read as one number. Byte 0xCD is Í in Latin-1.
    modem_.addMessage("REC UNREAD", "+5491155550123", kStamp,
                      "BATER\xCD"
                      "A BAJA");
    f().timerProc1000Timer();
    // Read before any waiting: the log is complete when the cycle returns, and it keeps the byte
    // 0xCD as received.
    ASSERT_EQ(readFile(logPath()), formatSmsEntry("+5491155550100", kStamp, "ALARMA PUERTA\r\nSECTOR 2") +
                                       formatSmsEntry("+5491155550123", kStamp,
                                                      "BATER\xCD"
                                                      "A BAJA"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, 10000));
    // The program gets the text as UTF-8, while the line break inside the message stays CR LF.
    EXPECT_EQ(readFile(outPath()), "+5491155550100|" + kStamp + "|ALARMA PUERTA\r\nSECTOR 2\n" +
                                       "+5491155550123|" + kStamp + "|BATERÍA BAJA\n");
    EXPECT_TRUE(forwardingFailures().isEmpty());
}

TEST_F(ForwardingWindow, NothingRunsWithoutTheSetting) {
    createForm();
    modem_.addMessage("REC UNREAD", "+1", kStamp, "ALARMA");
    f().timerProc1000Timer();
    // Without this check, idle() would also hold if no message had been read.
    ASSERT_FALSE(f().station().smsLog().text().empty());
    EXPECT_TRUE(idle());
}

// The cycle never waits for the program: a hanging one is ended at its time
// limit while the supervision goes on, and each time-out is one line.
TEST_F(ForwardingWindow, HangingProgramIsEndedWithoutDelayingSupervision) {
    // exec puts sleep in the shell's place, so the process ended at the limit of 1 s is the
    // hanging one itself and not its parent.
    setProgram("exec sleep 1000\n", 1);
    createForm();
    modem_.addMessage("REC UNREAD", "+1", kStamp, "PRIMERO");
    f().timerProc1000Timer();
    ASSERT_TRUE(f().station().forwarder()->running());

    modem_.addMessage("REC UNREAD", "+2", kStamp, "SEGUNDO");
    // Makes sure that the AT+CPMS? found below comes from the second cycle.
    clearLog();
    f().timerProc1000Timer();
    EXPECT_TRUE(received("AT+CPMS?")) << "the next cycle ran whole";
    EXPECT_TRUE(f().station().forwarder()->running()) << "while the first program still hangs";
    // Programs run one at a time: +1 is running, so +2 is the one waiting.
    EXPECT_EQ(f().station().forwarder()->waiting(), 1u);
    EXPECT_NE(readFile(logPath()).find("SEGUNDO"), std::string::npos) << "logging is not held up";

    // Two runs of 1 s each, one after the other, fit well within the 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, 10000));
    const QStringList failures = forwardingFailures();
    ASSERT_EQ(failures.size(), 2) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith(QString::fromUtf8("Reenvío del SMS de +1 [")))
        << failures[0].toStdString();
    EXPECT_TRUE(failures[0].endsWith(QString::fromUtf8("no terminó en 1 s y se detuvo")));
    EXPECT_TRUE(failures[1].startsWith(QString::fromUtf8("Reenvío del SMS de +2 [")));
}

}  // namespace
