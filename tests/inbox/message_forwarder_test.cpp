// The operator's program for received messages: what it is given, in which
// order, and what a failing or hanging program leaves in the traffic log.
#include "inbox/message_forwarder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "platform/text.h"
#include "settings/registry.h"
#include "tests/settings/store_fixture.h"
#include "tests/support/process_probe.h"
#include "tests/support/recording_traffic.h"

using namespace quorvin;

namespace {

using quorvin::testing::processEnded;
using quorvin::testing::RecordingTraffic;

// messageSaved() starts or queues a run and returns; the rest happens in the Qt event loop. The
// tests therefore wait with QTest::qWaitFor, which keeps that loop turning, until idle() holds.
class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Writes an executable shell script; it is run directly, as any program.
    QString script(const QString& name, const std::string& body, bool executable = true) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        // EXPECT because the function returns a value, which ASSERT does not allow.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body).c_str());
        file.close();
        // With executable false the file exists but cannot be run, which is how the failure test
        // tells that case from a missing program.
        if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }
    std::string outFile() const { return dir_.filePath(QStringLiteral("out")).toStdString(); }
    std::string readOut() const {
        QFile file(dir_.filePath(QStringLiteral("out")));
        // A file that was never written reads as empty, so a run that did not happen shows up as a
        // plain mismatch with the wanted record.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // Both halves are needed: a forwarder with nothing queued may still have its last program
    // running.
    bool idle(const MessageForwarder& f) const { return !f.running() && f.waiting() == 0; }

    QTemporaryDir dir_;
    RecordingTraffic traffic_;
    QString program_;
    int timeLimitMs_ = 10000;
    // The callback reads the two members afresh at each call, so a test can switch program or
    // limit between messages. Declared last, the forwarder is destroyed first, while the traffic
    // log and the folder its programs use still exist.
    MessageForwarder forwarder_{traffic_, [this] { return ForwardingSettings{program_, timeLimitMs_, {}}; }};
};

// The argument count, the three arguments and the three environment values,
// each ended by a NUL byte, one record per run.
const std::string kRecorder =
    "printf '%s\\0' \"$#\" \"$1\" \"$2\" \"$3\" \"$QUORVIN_SMS_SENDER\" \"$QUORVIN_SMS_STAMP\" "
    "\"$QUORVIN_SMS_BODY\" >> \"$OUT\"\n";

// Builds what one kRecorder run appends. For "+2", "s2", "dos" that is 3, +2, s2, dos, +2, s2,
// dos, each followed by a NUL: the count, the arguments, then the environment values. Neither
// arguments nor environment values can hold a NUL, so line ends inside a body do not blur the
// fields.
std::string record(const std::string& sender, const std::string& stamp, const std::string& body) {
    std::string r;
    for (const std::string& field : {std::string("3"), sender, stamp, body, sender, stamp, body}) {
        r += field;
        // A char, not the literal "\0": as a C string that would be empty and add nothing.
        r += '\0';
    }
    return r;
}

struct MessageCase {
    const char* why;
    std::string sender, stamp, body;  // as received: Windows-1252
    std::string utf8Body;
};
// The accented byte ends its own literal because a hex escape takes every hex digit after it, and
// the A of the next word is one. The last case has a sender that looks like an option and an empty
// stamp, which must still be passed so that the count stays 3.
const MessageCase kMessages[] = {
    {"accented letter", "+5491155550100", "26/12/15,08:12:40-12",
     "BATER\xCD"
     "A BAJA",
     "BATERÍA BAJA"},
    {"two lines and the euro sign", "+5491155550123", "26/12/15,08:14:02-12", "ESTADO\r\nSALDO 5 \x80",
     "ESTADO\r\nSALDO 5 €"},
    {"shell syntax is only text", "-n", "", "$(touch pwned); `id` 'a' \"b\" * > x",
     "$(touch pwned); `id` 'a' \"b\" * > x"},
};

TEST_F(ForwarderTest, ProgramReceivesEachMessageInUtf8InOrder) {
    // Set before the first message, since a program gets its environment when it starts.
    qputenv("OUT", QByteArray::fromStdString(outFile()));
    program_ = script("record", kRecorder);
    std::string want;
    for (const auto& m : kMessages) {
        forwarder_.messageSaved({m.sender, m.stamp, m.body});
        want += record(m.sender, m.stamp, m.utf8Body);
    }
    EXPECT_TRUE(forwarder_.running());
    // Three messages were saved and the event loop has not turned since, so one is under way and
    // two wait.
    EXPECT_EQ(forwarder_.waiting(), 2u) << "one run at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(forwarder_); }, 10000));
    // Each run appends to the same file, so equality checks the order as well as the content.
    EXPECT_EQ(readOut(), want);
    EXPECT_TRUE(traffic_.lines.empty());
    qunsetenv("OUT");
}

TEST_F(ForwarderTest, NoProgramNoRun) {
    // program_ is still empty here: the message is not queued for later and no failure is logged.
    forwarder_.messageSaved({"+1", "s", "uno"});
    EXPECT_TRUE(idle(forwarder_));
    EXPECT_TRUE(traffic_.lines.empty());
}

struct FailureCase {
    const char* why;
    std::string scriptBody;  // empty: no such program
    bool executable;
    QString said;
};

TEST_F(ForwarderTest, FailureIsOneRedLine) {
    // In the second case the error output is "primera", "mail: not found" and an empty line; the
    // last line with text is the one quoted. In the third the shell kills itself, so there is a
    // signal to report and no exit code.
    const FailureCase cases[] = {
        {"exit status", "exit 3\n", true, "terminó con el código 3"},
        {"exit status and error output", "echo primera >&2\necho 'mail: not found' >&2\necho >&2\nexit 127\n",
         true, "terminó con el código 127; su última línea de error: «mail: not found»"},
        {"killed by a signal", "kill -9 $$\n", true, "terminó por una señal"},
        {"no such program", "", true, "no se pudo ejecutar"},
        {"not executable", "exit 0\n", false, "no se pudo ejecutar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The log and the forwarder serve all the cases, so the count of one line below holds only
        // if the earlier lines are gone.
        traffic_.lines.clear();
        program_ = c.scriptBody.empty() ? dir_.filePath(QStringLiteral("missing"))
                                        : script(QString::fromLatin1(c.why), c.scriptBody, c.executable);
        forwarder_.messageSaved({"+5491155550100", "26/12/15,08:12:40-12", "ALARMA"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(forwarder_); }, 10000));
        ASSERT_EQ(traffic_.lines.size(), 1u);
        // Log lines are kept in Windows-1252, so they are decoded before being compared with
        // accented text.
        const QString line = fromCp1252(traffic_.lines[0].first);
        EXPECT_TRUE(line.startsWith("Reenvío del SMS de +5491155550100 [26/12/15,08:12:40-12]: "))
            << line.toStdString();
        EXPECT_TRUE(line.contains(c.said)) << line.toStdString();
        EXPECT_EQ(traffic_.lines[0].second, LogColour::Failure);
    }
}

TEST_F(ForwarderTest, HangingProgramIsEndedWithWhatItStartedAndTheNextMessageGoesOut) {
    // 300 ms is what the log line below gives as "0.3 s".
    timeLimitMs_ = 300;
    const QString pidFile = dir_.filePath(QStringLiteral("child.pid"));
    // The shell starts a child, notes its process number and waits for it, so both outlast the
    // limit by far.
    program_ =
        script(QStringLiteral("hang"), "sleep 1000 &\necho $! > '" + pidFile.toStdString() + "'\nwait\n");
    forwarder_.messageSaved({"+1", "s1", "uno"});
    qputenv("OUT", QByteArray::fromStdString(outFile()));
    // The first message is already running the hanging script, so the change reaches only the
    // second.
    program_ = script(QStringLiteral("record"), kRecorder);
    forwarder_.messageSaved({"+2", "s2", "dos"});
    EXPECT_EQ(forwarder_.waiting(), 1u);

    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(forwarder_); }, 10000));
    EXPECT_EQ(readOut(), record("+2", "s2", "dos"));
    ASSERT_EQ(traffic_.lines.size(), 1u);
    EXPECT_TRUE(fromCp1252(traffic_.lines[0].first).contains("no terminó en 0.3 s"))
        << traffic_.lines[0].first;

    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString child = QString::fromLatin1(pid.readAll().trimmed());
    // Ending the child may take a moment after the forwarder is idle, hence a wait of its own. At
    // 5 s it is far shorter than the child's 1000 s sleep, so the child cannot pass by ending on
    // its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(child); }, 5000))
        << "the program's own child was ended too";
    qunsetenv("OUT");
}

// What a program leaves running in the background ends with it: one child
// per message would otherwise pile up and outlive us.
TEST_F(ForwarderTest, BackgroundChildrenEndWithTheRun) {
    const QString pidFile = dir_.filePath(QStringLiteral("child.pid"));
    // No wait at the end, unlike the hanging script: the shell exits at once with status 0 and
    // leaves its child running.
    program_ = script(QStringLiteral("leave"), "sleep 1000 &\necho $! > '" + pidFile.toStdString() + "'\n");
    forwarder_.messageSaved({"+1", "s1", "uno"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(forwarder_); }, 10000));
    EXPECT_TRUE(traffic_.lines.empty()) << "the run itself ended well";
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString child = QString::fromLatin1(pid.readAll().trimmed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(child); }, 5000))
        << "the background child was ended";
}

// Closing ends the program under way and everything it started.
TEST_F(ForwarderTest, ClosingEndsTheRunningProgramAndItsGroup) {
    const QString pidFile = dir_.filePath(QStringLiteral("pids"));
    // $$ is the shell itself and $! its child, so the file names both processes that have to end.
    const QString hang =
        script(QStringLiteral("hang"), "sleep 1000 &\necho $$ $! > '" + pidFile.toStdString() + "'\nwait\n");
    QStringList pids;
    {
        // A forwarder of its own, so that the end of the block destroys it in the middle of a run.
        // The limit of 600000 ms, ten minutes, keeps the time limit from ending the program first.
        MessageForwarder forwarder(traffic_, [&] { return ForwardingSettings{hang, 600000, {}}; });
        forwarder.messageSaved({"+1", "s1", "uno"});
        forwarder.messageSaved({"+2", "s2", "dos"});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QFile file(pidFile);
                if (!file.open(QIODevice::ReadOnly)) return false;
                pids = QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
                // The file may be read while it is being written. A full line splits into two
                // pieces with the newline on the second; without that newline the second number
                // could be cut short.
                return pids.size() == 2 && pids[1].endsWith('\n');
            },
            10000));
        EXPECT_EQ(forwarder.waiting(), 1u);
    }
    for (QString& pid : pids) {
        pid = pid.trimmed();
        EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(pid); }, 5000)) << pid.toStdString();
    }
}

}  // namespace

namespace {

using ForwardingStore = StoreFixture;

// TimeLimit in seconds; absent, 0 or negative is the default of 30 s, so a
// hung program is always ended; more than a day is a day.
TEST_F(ForwardingStore, TimeLimitAlwaysHasAValue) {
    // Checked before the loop, as the value exists in the store from the first write on.
    ASSERT_EQ(forwardingSettingsFromStore().timeLimitMs, 30000) << "absent";
    struct Case {
        int32_t seconds;
        int wantMs;
    };
    // Seconds in, milliseconds out: 200000 s is cut to a day, 86400 s, which gives 86400000 ms.
    const Case cases[] = {{0, 30000}, {-5, 30000}, {1, 1000}, {45, 45000}, {200000, 86400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_TRUE(appRegWriteDword("FORWARD", "TimeLimit", c.seconds));
        EXPECT_EQ(forwardingSettingsFromStore().timeLimitMs, c.wantMs);
    }
}

TEST(ForwarderErrorOutput, LastLine) {
    const struct {
        QByteArray output;
        QString line;
    } cases[] = {
        {"", ""},
        {"\n\n  \n", ""},
        {"uno\ndos\n", "dos"},
        {"uno\n  dos  \n\n", "dos"},
        {"sin fin de línea", "sin fin de línea"},
        {"uno\r\ndos\r\n", "dos"},
        {QByteArray(300, 'x'), QString(199, 'x') + QChar(0x2026)},
    };
    // Lines are trimmed, and those with nothing but spaces are passed over. A line of 300
    // characters comes back as 199 and an ellipsis, 200 in all.
    for (const auto& c : cases) EXPECT_EQ(lastErrorLine(c.output), c.line) << c.output.toStdString();
    // 10003 bytes go in and 4096 stay, so a program that writes errors without end cannot fill the
    // memory.
    EXPECT_EQ(keepErrorTail(QByteArray(10000, 'x') + "fin").size(), 4096);
}

// The guide's mail example, run as the forwarding program: without `mail` it
// says what to install; with it, the message goes to the address.
class MailExampleTest : public ForwarderTest {
protected:
    void SetUp() override {
        ForwarderTest::SetUp();
        // Saved before the checks below, because TearDown also runs when one of them fails and
        // needs the old value.
        savedPath_ = qgetenv("PATH");
        bin_ = dir_.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin_));
        // The folder made here becomes the whole PATH, so a tool the script calls by name has to
        // be linked into it. A mail program installed on the machine is not found.
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/tr"), bin_ + "/tr"));
        qputenv("PATH", bin_.toLocal8Bit());  // no mail here
        program_ = QStringLiteral(QUORVIN_TEST_DATA "/../../packaging/quorvin-forward-mail");
    }
    // The environment belongs to the whole test process, so a PATH left changed would reach later
    // tests.
    void TearDown() override { qputenv("PATH", savedPath_); }
    QString bin_;
    QByteArray savedPath_;
};

TEST_F(MailExampleTest, WithoutMailItSaysWhatToInstall) {
    forwarder_.messageSaved({"+5491155550100", "26/12/15,08:12:40-12", "ALARMA"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(forwarder_); }, 10000));
    ASSERT_EQ(traffic_.lines.size(), 1u);
    EXPECT_EQ(fromCp1252(traffic_.lines[0].first),
              "Reenvío del SMS de +5491155550100 [26/12/15,08:12:40-12]: " + program_ +
                  " terminó con el código 1; su última línea de error: «quorvin-forward: falta el programa "
                  "mail (sudo apt install bsd-mailx)»");
}

TEST_F(MailExampleTest, WithMailTheMessageIsSent) {
    qputenv("OUT", QByteArray::fromStdString(outFile()));
    const QString mail =
        script(QStringLiteral("bin/mail"), "{ printf '%s|' \"$@\"; echo; /bin/cat; } >> \"$OUT\"\n");
    forwarder_.messageSaved({"+5491155550100", "26/12/15,08:12:40-12",
                             "BATER\xCD"
                             "A BAJA\r\nSECTOR 2"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(forwarder_); }, 10000));
    EXPECT_TRUE(traffic_.lines.empty());
    // The first line holds the arguments: -s, the subject and the address. The body follows in
    // UTF-8, its CR LF turned into a plain LF.
    EXPECT_EQ(readOut(),
              "-s|SMS de +5491155550100 (26/12/15,08:12:40-12)|alarmas@example.com|\n"
              "BATERÍA BAJA\nSECTOR 2\n");
    qunsetenv("OUT");
}

TEST(MailExample, TheGuideShowsItAsItIs) {
    QFile example(QStringLiteral(QUORVIN_TEST_DATA "/../../packaging/quorvin-forward-mail"));
    QFile readme(QStringLiteral(QUORVIN_TEST_DATA "/../../docs/forwarding.md"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // Markdown shows lines indented by four spaces as code. Empty lines are left without the
    // indent, as they stand in the guide.
    QByteArray indented;
    for (const QByteArray& line : example.readAll().split('\n'))
        indented += (line.isEmpty() ? "" : "    ") + line + '\n';
    // Splitting text that ends in a newline gives one last empty piece, which the loop turns into
    // an extra newline: "a\n" becomes "    a\n\n". chopped(1) takes it off again.
    EXPECT_TRUE(readme.readAll().contains(indented.chopped(1)));
}

}  // namespace
