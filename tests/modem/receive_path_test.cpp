// Line assembly and reply tracking, driven with bytes in every chunking.
#include "modem/receive_path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/recording_traffic.h"

using namespace quorvin;

namespace {

using RecordingView = quorvin::testing::RecordingTraffic;

// What the information step hands over: messages.
struct RecordingInspector : CaptureSink {
    // One string for each message, "sms <sender> <body>", so that order, sender and text are
    // compared together.
    std::vector<std::string> seen;
    void logReceivedSms(const ReceivedMessage& m) override {
        seen.push_back("sms " + m.sender + " " + m.body);
    }
};

// Feeds `bytes` whole, byte by byte and in chunks of 3, 7 and 32; the outcome
// must not depend on the chunking.
template <typename Check>
void forEveryChunking(const std::string& bytes, const ReplyTracker& start, Check check) {
    // The first size feeds everything at once; an empty input uses 1 so that the step is never 0.
    // Small sizes split "\r\n", "OK" and "> " across calls, which is where an assembler that looks
    // only at the current chunk would go wrong.
    for (size_t chunk : {bytes.size() ? bytes.size() : 1, size_t{1}, size_t{3}, size_t{7}, size_t{32}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        RecordingView view;
        RecordingInspector inspector;
        ReceivePath path(view, inspector);
        // The tracker is copied into a fresh path for each chunk size, so every run starts from
        // the same command in flight and nothing is left over from the run before.
        path.replies() = start;
        for (size_t i = 0; i < bytes.size(); i += chunk) path.feed(std::string_view(bytes).substr(i, chunk));
        check(path.replies(), view, inspector, path);
    }
}

// Builds a tracker as it stands just after the command was written. Only "AT+CMGS=" sets
// textEntry, which decides whether a later "> " is a reply or a stray prompt.
ReplyTracker waitingFor(std::string command, bool log = true) {
    ReplyTracker s;
    // As a submission sends it: its number command waits for the prompt.
    s.beginExchange(command, {.logReplies = log, .textEntry = command.starts_with("AT+CMGS=")});
    return s;
}

}  // namespace

// The three outcomes are independent: an exchange may have its first reply and still be waiting,
// as after "ok" in lower case.
struct ReplyCase {
    const char* why;
    const char* command;
    std::string bytes;
    bool awaiting;      // awaitingReply() afterwards
    // The first line that is not the echo, kept unchanged by later ones: in "+CSQ: 20,99" then
    // "OK", the OK ends the wait but does not replace it.
    const char* first;  // FirstReply afterwards
    bool prompt;        // promptSeen afterwards
};

TEST(ReceivePath, TracksTheReplyOfTheCommandInFlight) {
    // What ends the wait is exactly "OK", exactly "ERROR", a line opening with "+CME ERROR:" or
    // "+CMS ERROR:", or the prompt of a text entry. Case and blanks count here, but not in the
    // echo, which is matched without regard to case, accented letters included (D1 against F1).
    // Only one echo is dropped: a second "AT+CSQ" is already a reply. In "> OK" with AT in flight
    // the stray prompt is cut off, leaving a plain "OK".
    const ReplyCase cases[] = {
        {"echo then OK", "AT", "AT\r\r\nOK\r\n", false, "OK", false},
        {"split OK", "AT",
         "\r\nO"
         "K\r\n",
         false, "OK", false},
        {"CR LF CR LF makes no extra line", "AT+CSQ", "\r\n\r\n+CSQ: 20,99\r\n\r\n\r\nOK\r\n", false,
         "+CSQ: 20,99", false},
        {"prompt without line end", "AT+CMGS=\"1\"", "AT+CMGS=\"1\"\r\r\n> ", false, "> ", true},
        {"lower-case echo dropped", "AT+CSQ", "at+csq\r\n+CSQ: 9,0\r\nOK\r\n", false, "+CSQ: 9,0", false},
        {"second identical line is a reply", "AT+CSQ", "AT+CSQ\r\nAT+CSQ\r\nOK\r\n", false, "AT+CSQ", false},
        {"ok in lower case does not end", "AT", "ok\r\n", true, "ok", false},
        {"ERROR with a blank does not end", "AT", "ERROR \r\n", true, "ERROR ", false},
        {"ERROR ends", "AT+X", "\r\nERROR\r\n", false, "ERROR", false},
        {"info then ERROR keeps the info", "AT+X", "+X: 1\r\nERROR\r\n", false, "+X: 1", false},
        {"extended error is final", "AT+X", "+CME ERROR: 10\r\n", false, "+CME ERROR: 10", false},
        {"so is a messaging one", "AT+CMGD=5", "\r\n+CMS ERROR: 321\r\n", false, "+CMS ERROR: 321", false},
        {"extended error in lower case is not", "AT+X", "+cme error: 10\r\n", true, "+cme error: 10", false},
        {"nor without its colon", "AT+X", "+CME ERROR 10\r\n", true, "+CME ERROR 10", false},
        {"unsolicited line first", "AT", "+CMTI: \"SM\",3\r\nOK\r\n", false, "+CMTI: \"SM\",3", false},
        {"echo off: bare OK is the reply", "ATE0", "OK\r\n", false, "OK", false},
        {"prompt followed by text", "AT+CMGS=\"1\"", "> hola\r\n", false, "> ", true},
        {"a prompt no body follows ends nothing", "AT", "> OK\r\n", false, "OK", false},
        {"capital accented echo", "AT+\xD1", "at+\xF1\r\nOK\r\n", false, "OK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        forEveryChunking(
            c.bytes, waitingFor(c.command),
            [&](const ReplyTracker& s, const RecordingView&, const RecordingInspector&, const ReceivePath&) {
                EXPECT_EQ(s.awaitingReply(), c.awaiting);
                EXPECT_EQ(s.firstReply(), c.first);
                EXPECT_EQ(s.promptSeen(), c.prompt);
            });
    }
}

// A modem with its echo on shows a message body without the Ctrl-Z that
// ended it; the reply, and the message reference in it, is what follows.
TEST(ReceivePath, EchoOfAMessageBodyIsNotItsReply) {
    // One body as text and one as PDU hex, since either may be echoed.
    for (const std::string body : {"Mensaje 0", "0041000B914306101122F20000"}) {
        SCOPED_TRACE(body);
        ReplyTracker s;
        // The command ends in Ctrl-Z and takes no CR LF, so the echo on the line lacks the
        // command's last character. Comparing them unchanged would make the echo the first reply
        // and hide "+CMGS: 7".
        s.beginExchange(body + kCtrlZ, {.logReplies = true, .appendCrLf = false, .textEntry = true});
        forEveryChunking(body + "\r\n+CMGS: 7\r\n\r\nOK\r\n", s,
                         [&](const ReplyTracker& after, const RecordingView&, const RecordingInspector&,
                             const ReceivePath&) {
                             EXPECT_FALSE(after.awaitingReply());
                             EXPECT_EQ(after.firstReply(), "+CMGS: 7");
                         });
    }
}

// A modem showing "> " takes whatever comes next as message text, so a prompt that no submission
// waits for must lead to an escape before another command is written.
TEST(ReceivePath, PromptThatNoBodyFollowsAsksForAnEscape) {
    struct Case {
        const char* why;
        ReplyTracker start;
        bool escape;
    };
    const Case cases[] = {
        {"awaited by a submission", waitingFor("AT+CMGS=\"1\""), false},
        {"another command in flight", waitingFor("ATE0"), true},
        {"no command in flight", ReplyTracker{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        forEveryChunking(
            "\r\n> ", c.start,
            [&](const ReplyTracker& s, const RecordingView&, const RecordingInspector&, const ReceivePath&) {
                EXPECT_EQ(s.escapeRequested(), c.escape);
                // A prompt is either accepted or escaped, not both: promptSeen would otherwise
                // invite a body that nobody has.
                EXPECT_EQ(s.promptSeen(), !c.escape);
                // The stray prompt does not end the command in flight: ATE0 goes on waiting for
                // its OK. The submission's wait ends at the prompt, and with no command there was
                // no wait to begin with.
                EXPECT_EQ(s.awaitingReply(), c.escape && c.start.awaitingReply());
            });
    }
}

// The result follows the first reply, with one exception: an extended error refuses the command
// wherever it comes. So "+X: 1" then "ERROR" is Ok, while "+CMTI:" then "+CMS ERROR: 500" is
// Error, though the last reply still shows the "+CMTI:" line.
TEST(ReceivePath, EndOfTheWaitGivesTheResult) {
    struct Case {
        const char* why;
        std::string bytes;
        SendResult result;
        // Empty after a timeout even though "+CSQ: 17,99" did arrive: without a final line it does
        // not count as the answer.
        const char* lastReply;
    };
    const Case cases[] = {
        {"OK", "\r\nOK\r\n", SendResult::Ok, "OK"},
        {"information, then OK", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n", SendResult::Ok, "+CSQ: 17,99"},
        {"ERROR", "\r\nERROR\r\n", SendResult::Error, "ERROR"},
        {"information, then ERROR: the first reply decides", "\r\n+X: 1\r\n\r\nERROR\r\n", SendResult::Ok,
         "+X: 1"},
        {"extended error", "\r\n+CME ERROR: 10\r\n", SendResult::Error, "+CME ERROR: 10"},
        {"information, then an extended error: refused all the same",
         "\r\n+CMTI: \"SM\",3\r\n\r\n+CMS ERROR: 500\r\n", SendResult::Error, "+CMTI: \"SM\",3"},
        {"the prompt", "\r\n> ", SendResult::Ok, "> "},
        {"no final line: a timeout, and no reply", "\r\n+CSQ: 17,99\r\n", SendResult::Timeout, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingView view;
        RecordingInspector inspector;
        ReceivePath path(view, inspector);
        // A reference, not a copy: feed() has to update the same tracker that endExchange()
        // closes.
        ReplyTracker& state = path.replies();
        // A submission's number command: the prompt is its reply.
        state.beginExchange("AT+CMGS=\"1\"", {.textEntry = true});
        path.feed(c.bytes);
        // Closing the exchange settles the result; the checks below read what it leaves behind,
        // with no command pending and no wait open.
        EXPECT_EQ(state.endExchange().result, c.result);
        EXPECT_EQ(state.lastReply(), c.lastReply);
        EXPECT_FALSE(state.awaitingReply());
        EXPECT_TRUE(state.pendingCommand().empty());
        // The next command starts afresh.
        state.beginExchange("AT", {});
        path.feed("\r\nOK\r\n");
        EXPECT_EQ(state.endExchange().result, SendResult::Ok);
    }
}

// The echo "AT+X" is not logged, only the replies after it, each with the prefix "RX: ". The
// colour goes by the line itself, so an ERROR is red even when information came before it.
TEST(ReceivePath, LogsRepliesInTealAndFailuresInRed) {
    using Lines = std::vector<std::pair<std::string, LogColour>>;
    struct Case {
        const char* why;
        std::string bytes;
        // Set through logReplies; when false, information and the final OK are both kept out of
        // the log.
        bool logged;
        Lines want;
    };
    const Case cases[] = {
        {"information teal, ERROR red",
         "AT+X\r\n+X: 1\r\nERROR\r\n",
         true,
         {{"RX: +X: 1", LogColour::Reply}, {"RX: ERROR", LogColour::Failure}}},
        {"an extended error red", "+CMS ERROR: 500\r\n", true, {{"RX: +CMS ERROR: 500", LogColour::Failure}}},
        {"a quiet command shows nothing", "+X: 1\r\nOK\r\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        forEveryChunking(c.bytes, waitingFor("AT+X", c.logged),
                         [&](const ReplyTracker&, const RecordingView& view, const RecordingInspector&,
                             const ReceivePath&) { EXPECT_EQ(view.lines, c.want); });
    }
}

// Starts from an idle tracker, where the "> " before "ERROR" must not count as a prompt seen
// either. Index 7 is still recorded in the storage state, because an indication can come at any
// time and does not depend on a command.
TEST(ReceivePath, LinesWithoutACommandChangeNothing) {
    forEveryChunking("OK\r\n+CSQ: 3,0\r\n+CMTI: \"SM\",7\r\n> ERROR\r\n", ReplyTracker{},
                     [](const ReplyTracker& s, const RecordingView& view, const RecordingInspector& inspector,
                        const ReceivePath& path) {
                         EXPECT_FALSE(s.awaitingReply());
                         EXPECT_TRUE(s.firstReply().empty());
                         EXPECT_FALSE(s.promptSeen());
                         EXPECT_TRUE(view.lines.empty());
                         // An answer nobody asked for is shown nowhere; what
                         // the modem says unasked is still noted.
                         EXPECT_TRUE(inspector.seen.empty());
                         EXPECT_EQ(path.storage().announcedIndices(), std::set<int>{7});
                     });
}

// 1500 bytes come in and 476 are dropped, yet the line still ends normally at its "\r", with no
// "\n" needed. rxLen() back at 0 shows that the excess is not kept as the start of the next line.
TEST(ReceivePath, LongLineKeepsItsFirst1024Bytes) {
    const std::string longLine(1500, 'x');
    forEveryChunking(
        longLine + "\r", waitingFor("AT"),
        [&](const ReplyTracker& s, const RecordingView&, const RecordingInspector&, const ReceivePath& path) {
            EXPECT_EQ(s.firstReply(), longLine.substr(0, 1024));
            EXPECT_EQ(path.assembler().rxLen(), 0);
        });
}

// A NUL is removed before any other rule sees it, so it can neither end a line, split a prompt nor
// take up room in the buffer.
TEST(ReceivePath, NulBytesAreDroppedWhereTheyArrive) {
    struct Case {
        const char* why;
        std::string bytes;
        std::string first;
        bool prompt;
        std::vector<std::string> seen;
    };
    using namespace std::string_literals;
    // Exactly 1024 bytes. In the last case 100 NULs lie between the x's and the y's, and the "z"
    // is the 1025th real byte: if NULs were counted, the y's would be lost, and if the limit were
    // one higher, the "z" would show.
    const std::string longText = std::string(1000, 'x') + std::string(24, 'y');
    // The `s` suffix keeps the NULs, which a plain literal would end at. The number is split after
    // "\0" because "\0111" would be read as the octal escape \011.
    const Case cases[] = {
        {"inside listing lines: the text after them is kept",
         "+CMGL: 1,\"REC \0UNREAD\",\"+34600\0"
         "111222\",,\"t\"\r\nHo\0la\r\nOK\r\n"s,
         "+CMGL: 1,\"REC UNREAD\",\"+34600111222\",,\"t\"",
         false,
         {"sms +34600111222 Hola"}},
        {"between O and K", "O\0K\r\n"s, "OK", false, {}},
        {"a line of NULs is no line", "\0\0\r\nOK\r\n"s, "OK", false, {}},
        {"before the prompt", "\0> "s, "> ", true, {}},
        {"inside the prompt", ">\0 "s, "> ", true, {}},
        {"not counted in the 1024 bytes",
         std::string(1000, 'x') + std::string(100, '\0') + std::string(24, 'y') + "z\r\nOK\r\n"s,
         longText,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A number command is in flight so that both endings in the table work: the prompt for two
        // cases and the final OK for the others.
        forEveryChunking(c.bytes, waitingFor("AT+CMGS=\"1\""),
                         [&](const ReplyTracker& s, const RecordingView&, const RecordingInspector& inspector,
                             const ReceivePath&) {
                             EXPECT_EQ(s.firstReply(), c.first);
                             EXPECT_FALSE(s.awaitingReply());
                             EXPECT_EQ(s.promptSeen(), c.prompt);
                             EXPECT_EQ(inspector.seen, c.seen);
                         });
    }
}

// Whether "> " is a prompt depends on the capture: while a message body is open, those two bytes
// may open a line of its text. Taking them as a prompt would lose them from the message and end
// the command early.
TEST(ReceivePath, InsideAMessageBodyThePromptIsText) {
    const std::string entry = "+CMGL: 1,\"REC UNREAD\",\"+34600111222\",,\"t\"\r\n";
    struct Case {
        const char* why;
        std::string bytes;
        std::vector<std::string> seen;
        bool prompt;
    };
    // In the first case no line has ended the message, so nothing is handed over. In the second
    // the "+CMTI:" line closes it with the body "> hola", its own "> " intact, and the same two
    // bytes afterwards are a prompt.
    const Case cases[] = {
        {"a body line opening with \"> \", and another one not ended yet", entry + "> hola\r\n> ", {}, false},
        {"once the message has ended, the prompt counts again",
         entry + "> hola\r\n+CMTI: \"SM\",5\r\n> ",
         {"sms +34600111222 > hola"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        forEveryChunking(c.bytes, waitingFor("AT+CMGS=\"1\""),
                         [&](const ReplyTracker& s, const RecordingView&, const RecordingInspector& inspector,
                             const ReceivePath& path) {
                             EXPECT_EQ(inspector.seen, c.seen);
                             EXPECT_EQ(s.promptSeen(), c.prompt);
                             EXPECT_EQ(s.awaitingReply(), !c.prompt);
                             // 2 is the held "> ", waiting for the rest of its line; a recognised
                             // prompt is consumed and leaves 0.
                             EXPECT_EQ(path.assembler().rxLen(), c.prompt ? 0 : 2)
                                 << "\"> \" is held as text";
                         });
    }
}

// The two logged lines are the "+CMGL:" header and the final OK. "Hola" goes to the inspector
// instead, so a body that happened to read "OK" or "ERROR" could not end the command.
TEST(ReceivePath, BodyLinesTakenByTheCaptureNeverReachReplyTracking) {
    forEveryChunking("+CMGL: 1,\"REC UNREAD\",\"+34600111222\",,\"24/01/05,10:30:00+04\"\r\nHola\r\nOK\r\n",
                     waitingFor("AT+CMGL"),
                     [](const ReplyTracker& s, const RecordingView& view, const RecordingInspector& inspector,
                        const ReceivePath&) {
                         EXPECT_FALSE(s.awaitingReply());
                         ASSERT_EQ(view.lines.size(), 2u);
                         EXPECT_EQ(view.lines[1].first, "RX: OK") << "the body line is not a reply";
                         EXPECT_EQ(inspector.seen, (std::vector<std::string>{"sms +34600111222 Hola"}));
                     });
}
