/*
 * Checks a simulated GSM modem at two levels. The first tests feed bytes straight into a
 * ModemEngine and compare its collected Output records, so replies, overrides and quirks are
 * tested without timing. The later ones start a SimModem, open its pseudo-terminal as a client
 * would and compare what comes back over real reads, with delays, silence, split bytes and
 * hang-up. State carries over from one command to the next within a modem (echo, message format,
 * storage, text entry), so the steps inside a test depend on their order. The tables give each row
 * a modem of its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tools/modemsim/modem_engine.h"
#include "tools/modemsim/sim_modem.h"

using namespace modemsim;

namespace {

// Feeds one chunk and joins the resulting outputs into one string, dropping their reply flags and
// hold times. The engine keeps its parsing state between calls, so a test can split a command over
// several calls; tests that care about flags or holds call feed() themselves.
std::string replies(ModemEngine& engine, std::string_view bytes) {
    std::vector<Output> out;
    engine.feed(bytes, out);
    std::string all;
    for (const Output& o : out) all += o.bytes;
    return all;
}

// ---- The modem's answers, without a terminal ----

struct ExchangeCase {
    // Shown through SCOPED_TRACE when a row fails, as the table rows have no test names of their
    // own.
    const char* why;
    bool echo;
    std::string_view sent;
    std::string_view want;
};
// The CR ends a command and is echoed; the LF after it is swallowed. With echo on, "AT\r\n"
// therefore gives "AT\r" and then "\r\nOK\r\n", which join to "AT\r\r\nOK\r\n". Rows with two
// commands check that the first one's setting already holds for the second.
const ExchangeCase kExchanges[] = {
    {"echo comes back with its CR before OK", true, "AT\r\n", "AT\r\r\nOK\r\n"},
    {"ATE0 is echoed itself, then echo is off", true, "ATE0\r\nAT\r\n", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    {"ATE1 turns echo back on", false, "ATE1\r\nAT\r\n", "\r\nOK\r\nAT\r\r\nOK\r\n"},
    {"signal quality", false, "AT+CSQ\r\n", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    {"command names ignore letter case", false, "at+csq\r\n", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    {"empty line: no answer", false, "\r\n", ""},
    {"text that is not a command: no answer", false, "hola\r\n", ""},
    {"unknown AT command: OK", false, "AT+CNMI=2,1,0,0,0\r\n", "\r\nOK\r\n"},
    {"text mode on and off", false, "AT+CMGF=1\r\nAT+CMGF?\r\n", "\r\nOK\r\n\r\n+CMGF: 1\r\n\r\nOK\r\n"},
    {"no such message format", false, "AT+CMGF=2\r\n", "\r\nERROR\r\n"},
    {"PDU mode cannot list text", false, "AT+CMGF=0\r\nAT+CMGL=\"REC UNREAD\"\r\n",
     "\r\nOK\r\n\r\nERROR\r\n"},
    {"empty storage lists nothing", false, "AT+CMGL=\"REC UNREAD\"\r\n", "\r\nOK\r\n"},
    {"unknown list status", false, "AT+CMGL=\"NEW\"\r\n", "\r\nERROR\r\n"},
    {"deleting an empty index is fine", false, "AT+CMGD=5\r\n", "\r\nOK\r\n"},
    {"index outside storage", false, "AT+CMGD=31\r\n", "\r\nERROR\r\n"},
    {"index 0", false, "AT+CMGD=0\r\n", "\r\nERROR\r\n"},
    {"submission without a number", false, "AT+CMGS=\"\"\r\n", "\r\nERROR\r\n"},
    {"LF alone ends nothing", false, "AT\n", ""},
};

TEST(ModemEngine, AnswersCommands) {
    for (const auto& c : kExchanges) {
        SCOPED_TRACE(c.why);
        // A new engine for each row, so that ATE0 or AT+CMGF=0 in one row can't change the next.
        ModemEngine engine;
        engine.setEcho(c.echo);
        EXPECT_EQ(replies(engine, c.sent), c.want);
    }
}

TEST(ModemEngine, ListingMarksUnreadMessagesRead) {
    ModemEngine engine;
    engine.setEcho(false);
    // Storage indexes start at 1 and the lines below rely on them, hence ASSERT: with other
    // indexes the listings could not match.
    ASSERT_EQ(engine.addMessage("REC UNREAD", "+5491155550100", "26/12/15,10:30:00-12", "ESTADO OK"), 1);
    ASSERT_EQ(engine.addMessage("REC READ", "+5491155550123", "26/12/15,09:00:00-12", "VIEJO"), 2);
    ASSERT_EQ(engine.addMessage("REC UNREAD", "+5491155550100", "26/12/15,10:31:00-12", "ALARMA\r\nPUERTA"),
              3);

    // Three messages used out of thirty places, given once for each of the three storages the
    // reply names. The capacity of 30 is also why index 31 is refused in the table above.
    EXPECT_EQ(replies(engine, "AT+CPMS?\r\n"),
              "\r\n+CPMS: \"SM\",3,30,\"SM\",3,30,\"SM\",3,30\r\n\r\nOK\r\n");
    // Index 2 is already read and is skipped. Only the first header has a CR LF of its own in
    // front; the next one follows directly on the CR LF that closes the previous body. The line
    // break inside the third message goes out unchanged, so a body can span several lines.
    EXPECT_EQ(replies(engine, "AT+CMGL=\"REC UNREAD\"\r\n"),
              "\r\n+CMGL: 1,\"REC UNREAD\",\"+5491155550100\",,\"26/12/15,10:30:00-12\"\r\n"
              "ESTADO OK\r\n"
              "+CMGL: 3,\"REC UNREAD\",\"+5491155550100\",,\"26/12/15,10:31:00-12\"\r\n"
              "ALARMA\r\nPUERTA\r\n"
              "\r\nOK\r\n");
    EXPECT_EQ(replies(engine, "AT+CMGL=\"REC UNREAD\"\r\n"), "\r\nOK\r\n") << "listed messages are read now";
    for (const StoredMessage& m : engine.messages()) EXPECT_EQ(m.status, "REC READ") << m.index;

    // Deleting index 1 leaves index 3 where it is: the count falls to 2, and the next message
    // takes the gap at 1, not 4.
    EXPECT_EQ(replies(engine, "AT+CMGD=1\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(replies(engine, "AT+CPMS?\r\n"),
              "\r\n+CPMS: \"SM\",2,30,\"SM\",2,30,\"SM\",2,30\r\n\r\nOK\r\n");
    EXPECT_EQ(engine.addMessage("REC UNREAD", "+1", "", "NUEVO"), 1) << "the freed index is used first";
}

TEST(ModemEngine, FullStorageRefusesMessages) {
    ModemEngine engine;
    // With two places the third message gets -1 instead of an index.
    engine.setCapacity(2);
    EXPECT_EQ(engine.addMessage("REC UNREAD", "+1", "", "a"), 1);
    EXPECT_EQ(engine.addMessage("REC UNREAD", "+1", "", "b"), 2);
    EXPECT_EQ(engine.addMessage("REC UNREAD", "+1", "", "c"), -1);
}

TEST(ModemEngine, SubmissionTakesTheBodyUpToCtrlZ) {
    ModemEngine engine;
    engine.setEcho(false);
    // The program writes the command, then CR LF in a second write: the LF is
    // not the first byte of the message.
    EXPECT_EQ(replies(engine, "AT+CMGS=\"+5491155550100\""), "");
    // The CR completes the command and brings the prompt. From here on bytes are message text, not
    // commands, until Ctrl-Z or Escape.
    EXPECT_EQ(replies(engine, "\r\n"), "\r\n> ");
    EXPECT_TRUE(engine.inTextEntry());
    // A CR LF inside the text is part of the message; only Ctrl-Z (0x1a) sends it. \xCD is a
    // single byte and must come through unchanged; the escape stops there because N is not a hex
    // digit.
    EXPECT_EQ(replies(engine, "L\xCDNEA 1\r\nL\xCDNEA 2\x1a"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    // Three blanks pass as a number although an empty one is refused, and an empty body is
    // accepted too. The reference in +CMGS goes up with each submission, here from 1 to 2.
    EXPECT_EQ(replies(engine, "AT+CMGS=\"   \"\r\n\x1a"), "\r\n> \r\n+CMGS: 2\r\n\r\nOK\r\n");
    const std::vector<Submission> want = {{"+5491155550100", "L\xCDNEA 1\r\nL\xCDNEA 2"}, {"   ", ""}};
    EXPECT_EQ(engine.submitted(), want);
    EXPECT_FALSE(engine.inTextEntry());
}

TEST(ModemEngine, EscapeCancelsTheMessage) {
    ModemEngine engine;
    engine.setEcho(false);
    // Escape (0x1b) ends text entry with a plain OK and no +CMGS line, so the client can tell a
    // cancelled message from a sent one.
    EXPECT_EQ(replies(engine, "AT+CMGS=\"+1\"\r\nHOLA\x1b"), "\r\n> \r\nOK\r\n");
    EXPECT_TRUE(engine.submitted().empty());
    EXPECT_EQ(replies(engine, "AT\r\n"), "\r\nOK\r\n") << "back in command mode";
}

TEST(ModemEngine, EchoedTextIsNotDelayedLikeReplies) {
    ModemEngine engine;
    std::vector<Output> out;
    // The CR alone is enough to run the command. Echo and answer come as separate outputs, so that
    // whoever sends them can delay the answer and still echo at once.
    engine.feed("AT+CSQ\r", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].reply);
    EXPECT_EQ(out[0].bytes, "AT+CSQ\r");
    EXPECT_TRUE(out[1].reply);
}

struct OverrideCase {
    const char* why;
    std::string_view command;
    Match match;
    Reply reply;
    std::string_view sent;
    std::string_view want;
};
// An override takes the place of the command's whole effect, not just its text. The last row
// overrides the message body instead: AT+CMGS runs normally and prompts, and the text "HOLA" with
// its Ctrl-Z then gets ERROR and is not submitted.
const OverrideCase kOverrides[] = {
    {"error instead of the signal", "AT+CSQ", Match::Exact, Reply::error(), "AT+CSQ\r\n", "\r\nERROR\r\n"},
    {"exact ignores letter case", "at+csq", Match::Exact, Reply::error(), "AT+CSQ\r\n", "\r\nERROR\r\n"},
    {"exact does not match a longer command", "AT", Match::Exact, Reply::error(), "AT+CSQ\r\n",
     "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    {"prefix covers every deletion", "AT+CMGD=", Match::Prefix, Reply::silent(), "AT+CMGD=7\r\n", ""},
    {"extended error line", "AT+CMGS", Match::Prefix, Reply::line("+CMS ERROR: 500"), "AT+CMGS=\"+1\"\r\n",
     "\r\n+CMS ERROR: 500\r\n"},
    {"final OK and no prompt", "AT+CMGS", Match::Prefix, Reply::ok(), "AT+CMGS=\"+1\"\r\n", "\r\nOK\r\n"},
    {"an answer to the empty line", "", Match::Exact, Reply::raw("\r\nERROR\r\n"), "\r\n", "\r\nERROR\r\n"},
    {"the body is matched with its Ctrl-Z", "HOLA\x1a", Match::Exact, Reply::error(),
     "AT+CMGS=\"+1\"\r\nHOLA\x1a", "\r\n> \r\nERROR\r\n"},
};

TEST(ModemEngine, OverridesReplaceTheAnswer) {
    for (const auto& c : kOverrides) {
        SCOPED_TRACE(c.why);
        ModemEngine engine;
        engine.setEcho(false);
        // Gives the storage check at the end a message to count; the commands sent must leave it
        // at one.
        engine.addMessage("REC UNREAD", "+1", "", "x");
        // The call takes the reply before the match, while the table lists them the other way
        // round.
        engine.overrideReply(c.command, c.reply, c.match);
        EXPECT_EQ(replies(engine, c.sent), c.want);
        EXPECT_TRUE(engine.submitted().empty());
        EXPECT_EQ(engine.messages().size(), 1u) << "an overridden command is not carried out";
    }
}

TEST(ModemEngine, NoPromptLeavesTheModemWaitingForText) {
    ModemEngine engine;
    engine.setEcho(false);
    // Unlike the other overrides, noPrompt() still lets the modem enter text entry and only
    // withholds the "> ".
    engine.overrideReply("AT+CMGS", Reply::noPrompt(), Match::Prefix);
    EXPECT_EQ(replies(engine, "AT+CMGS=\"+1\"\r\n"), "");
    // ATE0 is swallowed as text, CR LF included, and gets no answer; the Ctrl-Z then submits it.
    EXPECT_EQ(replies(engine, "ATE0\r\n\x1a"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    ASSERT_EQ(engine.submitted().size(), 1u);
    EXPECT_EQ(engine.submitted()[0].body, "ATE0\r\n") << "what followed was taken as the message";
}

TEST(ModemEngine, SilentModemLogsButNeverAnswers) {
    ModemEngine engine;
    engine.setSilent(true);
    // Silence covers the echo too, which is on in a new engine. The commands are still split at
    // their CR and logged without it.
    EXPECT_EQ(replies(engine, "ATE0\r\nAT+CMGS=\"+1\"\r\n"), "");
    EXPECT_TRUE(engine.echo()) << "commands are not carried out";
    EXPECT_FALSE(engine.inTextEntry());
    EXPECT_EQ(engine.commands(), (std::vector<std::string>{"ATE0", "AT+CMGS=\"+1\""}));
    engine.setSilent(false);
    // Had the silent AT+CMGS opened text entry, this AT would be taken as message text and get no
    // OK.
    EXPECT_EQ(replies(engine, "AT\r\n"), "AT\r\r\nOK\r\n");
}

// ---- Real modems' departures from the printed forms ----

struct QuirkCase {
    const char* why;
    // Rows name just the quirk they test; the remaining members keep their defaults.
    Quirks quirks;
    std::string_view sent;
    std::string_view want;
};
using namespace std::string_view_literals;
// The noise row puts a NUL in the middle of each line: after 31 of the header's 62 characters and
// after 4 of the body's 9. Its literal is broken after \0 because the digits that follow would be
// read as part of the octal escape (\055 is a '-'), and the sv suffix keeps the length, which
// would otherwise end at the first NUL.
const QuirkCase kQuirks[] = {
    {"deleting an empty index: invalid memory index",
     {.extendedErrors = true},
     "AT+CMGD=5\r\n",
     "\r\n+CMS ERROR: 321\r\n"},
    {"deleting outside the storage: the same",
     {.extendedErrors = true},
     "AT+CMGD=31\r\n",
     "\r\n+CMS ERROR: 321\r\n"},
    {"deleting a stored message is fine", {.extendedErrors = true}, "AT+CMGD=1\r\n", "\r\nOK\r\n"},
    {"a delete flag ignores the index's emptiness",
     {.extendedErrors = true},
     "AT+CMGD=5,4\r\n",
     "\r\nOK\r\n"},
    {"a malformed deletion stays a plain ERROR", {.extendedErrors = true}, "AT+CMGD=x\r\n", "\r\nERROR\r\n"},
    {"blanks in listing headers",
     {.blanksInHeaders = true},
     "AT+CMGL=\"REC UNREAD\"\r\n",
     "\r\n+CMGL: 1,\"REC UNREAD\", \"+5491155550100\", , \"26/12/15,10:30:00-12\"\r\n"
     "ESTADO OK\r\n\r\nOK\r\n"},
    {"NUL noise in every listing line",
     {.nulNoise = true},
     "AT+CMGL=\"REC UNREAD\"\r\n",
     "\r\n+CMGL: 1,\"REC UNREAD\",\"+5491155\0"
     "550100\",,\"26/12/15,10:30:00-12\"\r\n"
     "ESTA\0DO OK\r\n\r\nOK\r\n"sv},
    {"NUL noise leaves other replies alone",
     {.nulNoise = true},
     "AT+CSQ\r\n",
     "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
};

TEST(ModemEngine, QuirksChangeTheReplyForms) {
    for (const auto& c : kQuirks) {
        SCOPED_TRACE(c.why);
        ModemEngine engine;
        engine.setEcho(false);
        engine.setQuirks(c.quirks);
        // Takes index 1, the one the listing rows expect and the "stored message" row deletes;
        // index 5 stays empty for the others.
        engine.addMessage("REC UNREAD", "+5491155550100", "26/12/15,10:30:00-12", "ESTADO OK");
        EXPECT_EQ(replies(engine, c.sent), c.want);
    }
}

TEST(ModemEngine, LatePromptIsHeldBackOnItsOwn) {
    ModemEngine engine;
    engine.setQuirks({.promptDelayMs = 1500});
    std::vector<Output> out;
    engine.feed("AT+CMGS=\"+1\"\r\n", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "AT+CMGS=\"+1\"\r");
    // The engine doesn't wait itself: it marks the output with a hold time and leaves the waiting
    // to the sender. Just the prompt is marked, so the echo goes out at once.
    EXPECT_EQ(out[0].holdMs, 0);
    EXPECT_EQ(out[1].bytes, "\r\n> ");
    EXPECT_TRUE(out[1].reply);
    EXPECT_EQ(out[1].holdMs, 1500);
    EXPECT_TRUE(engine.inTextEntry()) << "the modem takes text before its prompt is out";
}

// ---- The modem on its pseudo-terminal ----

// The terminal side, opened the way a serial port would be.
class Terminal {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK leaves
    // the waiting to poll(), which has a deadline.
    explicit Terminal(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Terminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    void write(std::string_view bytes) {
        // A failed ASSERT returns from write() only; the test goes on and fails again at its next
        // read.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until what arrived ends with `tail` or the deadline passes.
    std::string readUntil(std::string_view tail, int timeoutMs = 2000) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The whole of what was received is returned, including bytes that came before the tail,
        // so comparing the result also catches unexpected output in front of an answer.
        while (!std::string_view(received).ends_with(tail)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check above, which ends
            // the loop.
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t count = ::read(fd_, buffer, sizeof buffer);
            // End of file or an error, as after a hang-up: returns what there is instead of
            // waiting for the deadline.
            if (count <= 0) break;
            received.append(buffer, static_cast<std::size_t>(count));
            ++reads;
        }
        return received;
    }
    int fd() const { return fd_; }
    // Successful reads so far, which shows whether a reply came in one piece or several.
    int reads = 0;

private:
    int fd_;
};

TEST(SimModem, AnswersOverThePseudoTerminal) {
    SimModem modem;
    Terminal port(modem.devicePath());
    ASSERT_TRUE(port.isOpen());
    // The command and its line end come in separate writes, so the modem has to keep the
    // unfinished line between reads.
    port.write("AT+CSQ");
    port.write("\r\n");
    EXPECT_EQ(port.readUntil("OK\r\n"), "AT+CSQ\r\r\n+CSQ: 23,99\r\n\r\nOK\r\n");
    port.write("ATE0\r\n");
    EXPECT_EQ(port.readUntil("OK\r\n"), "ATE0\r\r\nOK\r\n");
    // The log holds commands without their line ends, while receivedBytes() has the raw input with
    // every CR and LF.
    EXPECT_EQ(modem.commands(), (std::vector<std::string>{"AT+CSQ", "ATE0"}));
    EXPECT_EQ(modem.receivedBytes(), "AT+CSQ\r\nATE0\r\n");
}

TEST(SimModem, SubmitsAMessageAndAnnouncesOne) {
    SimModem modem;
    modem.setEcho(false);
    Terminal port(modem.devicePath());
    port.write("AT+CMGS=\"+5491155550100\"\r\n");
    // Waits for the prompt before sending the text, as a client has to.
    EXPECT_EQ(port.readUntil("> "), "\r\n> ");
    port.write("ESTADO OK\x1a");
    EXPECT_EQ(port.readUntil("OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(modem.submitted(), (std::vector<Submission>{{"+5491155550100", "ESTADO OK"}}));

    // Submitted messages don't take up storage, so the first arrival gets index 1.
    EXPECT_EQ(modem.receiveMessage("+5491155550123", "26/12/15,10:30:00-12", "ALARMA PUERTA"), 1);
    EXPECT_EQ(port.readUntil("\r\n+CMTI: \"SM\",1\r\n"), "\r\n+CMTI: \"SM\",1\r\n");
}

// AT+CNMI's <mt>: 0 keeps arrivals quiet, 1 announces them again; routing
// the message itself (2, 3) is refused.
TEST(SimModem, AnnouncesArrivalsAsCnmiSays) {
    SimModem modem;
    modem.setEcho(false);
    Terminal port(modem.devicePath());
    port.write("AT+CNMI=2,0,0,0,0\r\n");
    EXPECT_EQ(port.readUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.receiveMessage("+5491155550123", "26/12/15,10:30:00-12", "ALARMA PUERTA"), 1);
    // Anything announced would come ahead of this answer.
    port.write("AT\r\n");
    EXPECT_EQ(port.readUntil("OK\r\n"), "\r\nOK\r\n");
    port.write("AT+CNMI=2,1,0,0,0\r\n");
    EXPECT_EQ(port.readUntil("OK\r\n"), "\r\nOK\r\n");
    // Index 2 shows that the earlier arrival was stored although it was not announced.
    EXPECT_EQ(modem.receiveMessage("+5491155550123", "26/12/15,10:31:00-12", "ALARMA SECTOR 2"), 2);
    EXPECT_EQ(port.readUntil("\r\n+CMTI: \"SM\",2\r\n"), "\r\n+CMTI: \"SM\",2\r\n");
    for (const char* routed : {"AT+CNMI=2,2,0,0,0\r\n", "AT+CNMI=2,3,0,0,0\r\n"}) {
        port.write(routed);
        EXPECT_EQ(port.readUntil("ERROR\r\n"), "\r\nERROR\r\n") << routed;
    }
}

// An unsolicited line can come between a command and its (slow) reply. The
// delay leaves the test's thread ample time to inject, even on a loaded machine.
TEST(SimModem, InjectedLineOvertakesADelayedReply) {
    SimModem modem;
    modem.setEcho(false);
    modem.setDelayMs(1500);
    Terminal port(modem.devicePath());
    QElapsedTimer clock;
    // Started before the write, so the measured time can't come out shorter than the modem's
    // delay.
    clock.start();
    port.write("AT\r\n");
    // Returns once the command is logged, while its answer is still held back; that is the gap the
    // injected line has to hit.
    ASSERT_TRUE(modem.waitForCommand("AT", 2000));
    modem.injectLine("+CMTI: \"SM\",3");
    EXPECT_EQ(port.readUntil("\r\nOK\r\n", 5000), "\r\n+CMTI: \"SM\",3\r\n\r\nOK\r\n");
    EXPECT_GE(clock.elapsed(), 1500);
}

TEST(SimModem, LatePromptComesAfterItsDelay) {
    SimModem modem;
    modem.setEcho(false);
    modem.setQuirks({.promptDelayMs = 300});
    Terminal port(modem.devicePath());
    QElapsedTimer clock;
    clock.start();
    port.write("AT+CMGS=\"+5491155550100\"\r\n");
    EXPECT_EQ(port.readUntil("> ", 3000), "\r\n> ");
    EXPECT_GE(clock.elapsed(), 300);
}

TEST(SimModem, SilentModemAnswersNothing) {
    SimModem modem;
    modem.setSilent(true);
    Terminal port(modem.devicePath());
    port.write("AT+CSQ\r\n");
    // The command must have been taken before silence is lifted; otherwise the modem might read it
    // afterwards and answer it.
    ASSERT_TRUE(modem.waitForCommand("AT+CSQ", 2000));
    modem.setSilent(false);
    port.write("AT\r\n");
    // Whatever the silent modem had answered would come first.
    EXPECT_EQ(port.readUntil("OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST(SimModem, SplitRepliesArriveByteByByte) {
    SimModem modem;
    modem.setEcho(false);
    modem.setSplitBytes(true, 5);
    Terminal port(modem.devicePath());
    port.write("AT+CSQ\r\n");
    EXPECT_EQ(port.readUntil("OK\r\n"), "\r\n+CSQ: 23,99\r\n\r\nOK\r\n");
    // The text alone would be the same without splitting; more than one read shows that it came in
    // pieces.
    EXPECT_GT(port.reads, 1);
}

TEST(SimModem, HangUpEndsTheTerminal) {
    SimModem modem;
    Terminal port(modem.devicePath());
    modem.hangUp();
    pollfd fd{port.fd(), POLLIN, 0};
    // The hang-up must wake a waiting client, not leave it to time out.
    ASSERT_EQ(::poll(&fd, 1, 2000), 1);
    EXPECT_NE(fd.revents & (POLLHUP | POLLIN), 0);
    char byte;
    const ssize_t count = ::read(port.fd(), &byte, 1);
    // After the modem's side closes, a read may report end of file or fail with EIO; both count as
    // the end of the terminal.
    EXPECT_TRUE(count == 0 || (count < 0 && errno == EIO)) << count << " " << errno;
}

// The program opens and closes its port at will; the modem must stay on line.
TEST(SimModem, ServesAQSerialPortAcrossReopening) {
    SimModem modem;
    QSerialPort port;
    port.setPortName(QString::fromStdString(modem.devicePath()));
    const auto exchange = [&](const char* command) {
        port.write(command);
        QByteArray received;
        // QSerialPort sends and receives through the event loop, which qWaitFor keeps running; a
        // plain sleep would move no data. readAll() returns just what is new, so the pieces are
        // added up until the final OK.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                received += port.readAll();
                return received.endsWith("OK\r\n");
            },
            2000));
        return received.toStdString();
    };
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    EXPECT_EQ(exchange("AT\r\n"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(exchange("ATE0\r\n"), "ATE0\r\r\nOK\r\n");
    port.close();
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    // Closing the port is not unplugging: echo would be on again after hangUp() and plugIn(), but
    // here ATE0 still holds.
    EXPECT_EQ(exchange("AT\r\n"), "\r\nOK\r\n") << "the same modem, echo still off";
}

}  // namespace
