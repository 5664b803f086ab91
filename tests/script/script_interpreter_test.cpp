/*
 * Checks how runScriptLines turns script lines into modem traffic, and how takeTagValue,
 * splitScriptLines and loadScriptFile handle the text it works on. FakeHost stands in for the
 * window, the command channel and the traffic view at once, so commands, storage polls, text-entry
 * cancels and message-coloured lines land in one ordered event list. Want builds the expected list
 * from the same sendEvent texts, and the two lists are compared whole, so a lost, extra or
 * misplaced event fails the test. The onEvent hook fires inside an exchange and lets a test cancel
 * the run at an exact point.
 */
#include "script/script_interpreter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <map>

using namespace quorvin;

namespace {

// Shows control bytes (CR, LF, Ctrl-Z, ...) so that a failing comparison says
// exactly what went out.
std::string visible(const std::string& bytes) {
    std::string out;
    // Reading the bytes as unsigned keeps 0x80 to 0xFF out of the branch below: where char is
    // signed, 0xF1 would be negative, pass as less than 32 and index hex[] out of bounds.
    for (unsigned char c : bytes) {
        if (c < 32) {
            static const char hex[] = "0123456789ABCDEF";
            // Ctrl-Z becomes the four characters \x1A: 0x1A >> 4 is 1, and 0x1A & 15 is 10, which
            // picks 'A'.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// FakeHost uses this text for what happened and Want for what should happen, so the options are
// compared along with the command. Text mode, for example, gives: send 'AT+CMGF=1' quiet crlf
// 1000.
std::string sendEvent(const std::string& command, bool logReplies, bool appendCrLf, int timeoutMs) {
    return "send '" + visible(command) + "'" + (logReplies ? " logged" : " quiet") +
           (appendCrLf ? " crlf " : " raw ") + std::to_string(timeoutMs);
}

struct Reply {
    SendResult result = SendResult::Ok;
    bool prompt = false;
};

// Records what the run asks of the window, in order, and answers commands
// from a table: the first entry whose text starts the command answers it;
// AT+CMGS= gets the prompt unless the table says otherwise.
class FakeHost : public ScriptHost, public CommandChannel, public TrafficView {
public:
    std::vector<std::string> events;
    // Line indexes, counted from 0, in the order the run showed them. They are kept apart from
    // events so that the traffic lists need not mention them.
    std::vector<int> progress;
    // Order matters, as the search stops at the first match. An empty start matches every command,
    // which is how the port-closed cases refuse everything, so a narrower entry has to stand
    // before it.
    std::vector<std::pair<std::string, Reply>> answers;
    bool active = true;
    std::function<void(const std::string&)> onEvent;  // runs while an exchange "waits"

    Answer sendAndWait(const std::string& command, const SendOptions& o) override {
        // Recorded before the answer is worked out, so a cancel made by onEvent is already in
        // force when the run gets this reply.
        record(sendEvent(command, o.logReplies, o.appendCrLf, o.timeoutMs));
        Reply reply;
        if (command.starts_with("AT+CMGS=")) reply.prompt = true;
        for (const auto& [start, answer] : answers) {
            if (command.starts_with(start)) {
                // The entry replaces the whole reply, prompt included: Ok with false for AT+CMGS=
                // gives a modem that says OK but does not ask for the text.
                reply = answer;
                break;
            }
        }
        // The text is "OK" for Error, Timeout and NoPort too; only the result tells those apart.
        return Answer::of(reply.result, reply.prompt ? "> " : "OK");
    }
    bool runActive() const override { return active; }
    void showProgress(int lineIndex) override { progress.push_back(lineIndex); }
    void pollSmsStorage() override { record("poll"); }
    // Stays true even in the port-closed cases, which are played by the NoPort result of
    // sendAndWait instead.
    bool portOpen() const override { return true; }
    bool commandInFlight() const override { return false; }
    void endWait() override {}
    void cancelTextEntry() override { record("escape"); }
    void addTrafficLine(std::string_view line, LogColour colour) override {
        // Each line is kept with its colour, but only Message lines join the events. The summary
        // line of a delsms= therefore stays out of the traffic lists, and DeletionsAreLogged reads
        // it from lines.
        lines.emplace_back(line, colour);
        if (colour == LogColour::Message) record("fuchsia '" + visible(std::string(line)) + "'");
    }
    std::vector<std::pair<std::string, LogColour>> lines;  // every traffic line
    void showOutcome(std::string_view) override {}

private:
    void record(const std::string& event) {
        // Stored first, then announced: the event that sets off a cancel stays in the list as
        // something that did go out.
        events.push_back(event);
        if (onEvent) onEvent(event);
    }
};

// The expected traffic, written as the operator would read it.
struct Want {
    std::vector<std::string> events;
    // The && lets a step consume only a temporary, so a chain moves one growing list along instead
    // of copying it. Calling a step on a named Want needs std::move, as messageRefused does.
    Want command(const std::string& line) && {
        events.push_back(sendEvent(line, true, true, 1000));
        return std::move(*this);
    }
    // Both ends are included, and a from greater than to adds nothing. Deletions are expected
    // quiet, while commands written in the script are logged.
    Want deletions(int from, int to) && {
        for (int i = from; i <= to; ++i)
            events.push_back(sendEvent("AT+CMGD=" + std::to_string(i), false, true, 1000));
        return std::move(*this);
    }
    // The storage poll, the two announcing lines, text mode and the number
    // command; the body only when the number command brought the prompt.
    Want messageOpened(const std::string& number, const std::string& text) && {
        events.push_back("poll");
        events.push_back("fuchsia 'SMS: TO=" + visible(number) + "'");
        events.push_back("fuchsia 'MSG: " + visible(text) + "'");
        events.push_back(sendEvent("AT+CMGF=1", false, true, 1000));
        events.push_back(sendEvent("AT+CMGS=\"" + number + "\"", true, true, 1000));
        return std::move(*this);
    }
    // A number command without the prompt: the modem is taken out of text entry.
    Want messageRefused(const std::string& number, const std::string& text) && {
        Want w = std::move(*this).messageOpened(number, text);
        w.events.push_back("escape");
        return w;
    }
    // The body ends in Ctrl-Z, which tells the modem that the text is complete, so it goes out
    // raw, without CR LF. It is given 20000 ms, where the other commands get 1000.
    Want message(const std::string& number, const std::string& text) && {
        Want w = std::move(*this).messageOpened(number, text);
        w.events.push_back(sendEvent(text + '\x1A', true, false, 20000));
        return w;
    }
};

// One object fills all three roles, which is what puts their calls in a common order. The caller
// keeps the host and can look at progress and lines afterwards; events pile up if the same host is
// run twice.
std::vector<std::string> run(FakeHost& host, const std::vector<std::string>& lines) {
    runScriptLines(lines, host, host, host);
    return host.events;
}

TEST(ScriptRun, MorningCheckScript) {
    const std::vector<std::string> script = {
        "/* Morning check of the pumping station",
        "   by the night operator */",
        "ATE0",
        "AT+CSQ      // signal level",
        "<sms>",
        "delsms=3",
        "to=\"5550100\" PUMP1 ON",
        "PUMP2 ON",
        "</sms>",
        "AT+CPMS?",
    };
    FakeHost host;
    EXPECT_EQ(run(host, script), Want()
                                     .command("ATE0")
                                     .command("AT+CSQ")
                                     .deletions(1, 3)
                                     .message("5550100", "PUMP1 ON")
                                     .message("5550100", "PUMP2 ON")
                                     .command("")
                                     .command("AT+CPMS?")
                                     .events);
    // Progress names the silent lines as well, here the two comment lines and <sms>.
    EXPECT_EQ(host.progress, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// An empty want means that the lines must send nothing at all. Without answers each command gets
// Ok, and AT+CMGS= gets its prompt.
struct RunCase {
    const char* why;
    std::vector<std::string> lines;
    std::vector<std::string> want;
    std::vector<std::pair<std::string, Reply>> answers = {};
};

TEST(ScriptRun, LanguageRules) {
    const RunCase cases[] = {
        {"block comment opened and closed on one line runs on to the next line with */",
         {"/* note */", "ATE0", "AT+CSQ */ tail", "AT+CPMS?"},
         Want().command("AT+CPMS?").events},
        {"a command followed by /* is not sent",
         {"ATE0 /* start", "AT+CSQ", "*/", "ATI"},
         Want().command("ATI").events},
        {"*/ outside a block comment is ordinary text", {"AT*/X"}, Want().command("AT*/X").events},
        {"line comment cut and trimmed; blank lines and bare comments go out empty",
         {"  AT+CSQ   // level  ", "", "   // only a comment", "\t"},
         Want().command("AT+CSQ").command("").command("").command("").events},
        {"a tag-only line in AT mode sends an empty command; text after a tag is the command",
         {"<at>", "<AT> ATI"},
         Want().command("").command("ATI").events},
        {"// in a message text cuts it, as in a web address",
         {"<sms>", "to=\"555\" see http://example.com/x"},
         Want().message("555", "see http:").events},
        {"delsms= beside to=\" is a deletion; no number is set",
         {"<sms>", "to=\"555\" delsms=2", "hello"},
         Want().deletions(1, 2).events},
        {"count 0 deletes nothing", {"<sms>", "delsms=0"}, {}},
        {"negative count deletes nothing", {"<sms>", "delsms=-2"}, {}},
        {"count without digits deletes nothing", {"<sms>", "delsms=x"}, {}},
        {"count read up to the first other byte, tag in any case",
         {"<sms>", "DelSms= 2abc"},
         Want().deletions(1, 2).events},
        {"every deletion goes out although each times out",
         {"<sms>", "delsms=3"},
         Want().deletions(1, 3).events,
         {{"AT+CMGD=", {SendResult::Timeout, false}}}},
        {"plain lines after to=\" are further messages to that number",
         {"<sms>", "to=\" 555 \"   first  ", "second"},
         Want().message("555", "first").message("555", "second").events},
        {"two quotes with nothing between empty the number and send nothing",
         {"<sms>", "to=\"555\" first", "to=\"\" second", "third"},
         Want().message("555", "first").events},
        {"to=\" without closing quote sends the whole rest to the number set before",
         {"<sms>", "to=\"555\" a", "to=\"777 b"},
         Want().message("555", "a").message("555", "777 b").events},
        {"to=\" without closing quote and no number set sends nothing", {"<sms>", "to=\"777 b"}, {}},
        {"a number without text sends nothing until a text line",
         {"<sms>", "to=\"555\"", "go"},
         Want().message("555", "go").events},
        {"a message line without any number sends nothing", {"<sms>", "hello"}, {}},
        {"to=\" outside a message block in AT mode goes out unchanged",
         {"AT+X to=\"555\" hi"},
         Want().command("AT+X to=\"555\" hi").events},
        {"<sms> with a complete directive on the same line submits at once",
         {"<sms> to=\"555\" hi"},
         Want().message("555", "hi").events},
        {"</at>: nothing goes out until <at>, also after a message block",
         {"</at>", "ATE0", "<sms>", "</sms>", "AT+CSQ", "<at>ATI"},
         Want().command("ATI").events},
        {"AT mode off does not stop messages",
         {"</at>", "<sms>", "to=\"555\" a"},
         Want().message("555", "a").events},
        {"</sms> forgets the number; its empty rest goes out as a command",
         {"<sms>", "to=\"555\" a", "</sms>", "<sms>", "b"},
         Want().message("555", "a").command("").events},
        {"mixed-case tags",
         {"<SmS>", "To=\"555\" Hola", "</SMS>", "</At>", "ATE0", "<aT>ATI"},
         Want().message("555", "Hola").command("").command("ATI").events},
        {"number command ending in ERROR: no body, the run goes on",
         {"<sms>", "to=\"555\" a", "b"},
         Want().messageRefused("555", "a").messageRefused("555", "b").events,
         {{"AT+CMGS=", {SendResult::Error, false}}}},
        {"number command ending in OK without the prompt: no body",
         {"<sms>", "to=\"555\" a"},
         Want().messageRefused("555", "a").events,
         {{"AT+CMGS=", {SendResult::Ok, false}}}},
        {"port closed: every line still tried, messages announced but no body",
         {"ATE0", "<sms>", "delsms=1", "to=\"555\" a"},
         Want().command("ATE0").deletions(1, 1).messageRefused("555", "a").events,
         {{"", {SendResult::NoPort, false}}}},
        {"port closed: a huge deletion count ends at the first refused deletion",
         {"<sms>", "delsms=2147483647", "</sms>"},
         Want().deletions(1, 1).command("").events,
         {{"", {SendResult::NoPort, false}}}},
        {"Windows-1252 bytes go out as they are",
         {"<sms>",
          "to=\"555\" Se\xF1"
          "al \x80 \xC1"},
         Want()
             .message("555",
                      "Se\xF1"
                      "al \x80 \xC1")
             .events},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh host for each case, since events, answers and progress would otherwise carry
        // over.
        FakeHost host;
        host.answers = c.answers;
        EXPECT_EQ(run(host, c.lines), c.want);
    }
}

// A delsms= line leaves one line in the traffic log: what it deleted, and what
// the modem refused or left unanswered, or why it stopped.
TEST(ScriptRun, DeletionsAreLogged) {
    // In the second case position 1 gets an Error and position 2 a Timeout, which gives "1 con
    // error, 1 sin respuesta"; neither stops the loop. A closed port does, at position 1 of 4. The
    // table matches by prefix: AT+CMGD=1 would also answer AT+CMGD=10, which a count of 2 does not
    // reach.
    const struct {
        const char* why;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, Reply>> answers;
        std::string line;
        // Reply goes with a run without trouble, a count of 0 included; Failure goes with refused
        // or unanswered deletions and with a closed port.
        LogColour colour;
    } cases[] = {
        {"all answered",
         {"<sms>", "delsms=3"},
         {},
         "Script: delsms=3 borr\xF3 las posiciones 1 a 3 del m\xF3"
         "dem.",
         LogColour::Reply},
        {"some refused or unanswered",
         {"<sms>", "delsms=2"},
         {{"AT+CMGD=1", {SendResult::Error, false}}, {"AT+CMGD=2", {SendResult::Timeout, false}}},
         "Script: delsms=2 pidi\xF3 borrar las posiciones 1 a 2 del m\xF3"
         "dem: 1 con error, 1 sin respuesta.",
         LogColour::Failure},
        {"port closed",
         {"<sms>", "delsms=4"},
         {{"", {SendResult::NoPort, false}}},
         "Script: delsms=4 se detuvo: puerto cerrado en la posici\xF3n 1 de 4.",
         LogColour::Failure},
        {"nothing to delete",
         {"<sms>", "delsms=0"},
         {},
         "Script: delsms=0: ninguna posici\xF3n que borrar.",
         LogColour::Reply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeHost host;
        host.answers = c.answers;
        run(host, c.lines);
        // Has to be an ASSERT, since the checks after it index lines[0]. These scripts send no
        // message, so the summary is the only line expected.
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(visible(host.lines[0].first), visible(c.line));
        EXPECT_EQ(host.lines[0].second, c.colour);
    }
    FakeHost cancelled;
    cancelled.onEvent = [&](const std::string& event) {
        // The cancel comes during the second deletion, which still completes and is counted. That
        // is why the text says 2 of 5, and position 3 is not sent.
        if (event == sendEvent("AT+CMGD=2", false, true, 1000)) cancelled.active = false;
    };
    run(cancelled, {"<sms>", "delsms=5"});
    ASSERT_EQ(cancelled.lines.size(), 1u);
    EXPECT_EQ(cancelled.lines[0].first,
              "Script: delsms=5 se detuvo: script cancelado tras borrar 2 de 5 posiciones.");
}

TEST(ScriptRun, EmptyScriptSendsNothing) {
    FakeHost host;
    EXPECT_TRUE(run(host, {}).empty());
    EXPECT_TRUE(host.progress.empty());
}

struct CancelCase {
    const char* why;
    std::vector<std::string> lines;
    // Has to equal the recorded event exactly, flags and timeout included; a text that matches
    // nothing would leave the run uncancelled.
    std::string cancelAt;  // the event during which the cancel click comes
    std::vector<std::string> want;
    // Ends with the line that the cancel stopped: progress is shown before the active flag takes
    // effect, so this index appears although its line sends nothing.
    std::vector<int> wantProgress;
};

TEST(ScriptRun, CancelStopsAtTheNextCheck) {
    const std::string textMode = sendEvent("AT+CMGF=1", false, true, 1000);
    // A message once begun runs to its end: after a cancel at the poll or at text mode the number
    // command and the body still follow, and only "b" is dropped. Deletions can be stopped between
    // positions, so a cancel at AT+CMGD=2 leaves 3 to 5 unsent, together with the message on the
    // next line.
    const CancelCase cases[] = {
        {"during the storage poll the message still goes out whole",
         {"<sms>", "to=\"555\" a", "b"},
         "poll",
         Want().message("555", "a").events,
         {0, 1, 2}},
        {"during text mode the message still goes out whole",
         {"<sms>", "to=\"555\" a", "b"},
         textMode,
         Want().message("555", "a").events,
         {0, 1, 2}},
        {"during a deletion the remaining deletions are dropped",
         {"<sms>", "delsms=5", "to=\"555\" a"},
         sendEvent("AT+CMGD=2", false, true, 1000),
         Want().deletions(1, 2).events,
         {0, 1, 2}},
        {"during an AT command the next line is not sent",
         {"ATE0", "ATI", "AT+CSQ"},
         sendEvent("ATE0", true, true, 1000),
         Want().command("ATE0").events,
         {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeHost host;
        // Called from FakeHost::record in the middle of the exchange. It holds host and c by
        // reference, and both outlive the run below.
        host.onEvent = [&](const std::string& event) {
            if (event == c.cancelAt) host.active = false;
        };
        EXPECT_EQ(run(host, c.lines), c.want);
        EXPECT_EQ(host.progress, c.wantProgress);
    }
}

TEST(ScriptRun, InactiveFromTheStartSendsNothing) {
    FakeHost host;
    host.active = false;
    EXPECT_TRUE(run(host, {"ATE0", "ATI"}).empty());
    EXPECT_EQ(host.progress, std::vector<int>{0});
}

// The line is edited in place: a hit keeps only the trimmed text after the first match, a miss
// leaves the line as it was, outer blanks included.
TEST(takeTagValue, FindsTagInAnyCaseAndKeepsTheRest) {
    struct Case {
        const char* why;
        std::string line;
        std::string_view tag;
        bool hit;
        std::string after;
    };
    // Letter case is matched on single Windows-1252 bytes: \xD1 plus 0x20 is \xF1, so that pair
    // matches. The same step leads from \xD7 to \xF7, but these are the multiplication and
    // division signs, so a plain offset over the whole range would be wrong. The three capitals
    // before <AT> check that the position found, byte 3, still fits the original line.
    const Case cases[] = {
        {"absent: line unchanged", "  ATE0 ", "<at>", false, "  ATE0 "},
        {"text before the tag dropped, rest trimmed, case kept", "x <SMS>  Hola Mundo\t", "<sms>", true,
         "Hola Mundo"},
        {"first occurrence", "<at>a<at>b", "<at>", true, "a<at>b"},
        {"tag at the very end leaves nothing", "AT<at>", "<at>", true, ""},
        {"Windows-1252 capitals before the tag keep positions", "\xC0\xC9\x8A<AT>ATI", "<at>", true, "ATI"},
        {"Windows-1252 capital in the line matches a small letter in the tag", "x\xD1y", "\xF1", true, "y"},
        {"multiplication sign is not a capital", "\xD7z", "\xF7", false, "\xD7z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Works on a copy, because the cases are const and the call changes its argument.
        std::string line = c.line;
        EXPECT_EQ(takeTagValue(line, c.tag), c.hit);
        EXPECT_EQ(line, c.after);
    }
}

TEST(SplitScriptLines, LineEndsAndNul) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* why;
        std::string_view bytes;
        Lines want;
    };
    // CR followed by LF is one line end, and any other CR or LF is one by itself: "a\r\r\nb"
    // splits at CR and then at CR LF, with an empty line between. An end after the last line adds
    // no empty line. The NUL cases give their lengths, 15 and 5, because a string_view made from a
    // plain literal would stop at the NUL. Ctrl-Z, unlike NUL, is kept as text.
    const Case cases[] = {
        {"empty file", "", {}},
        {"last line without an end", "ATE0", {"ATE0"}},
        {"CR LF", "ATE0\r\nATI\r\n", {"ATE0", "ATI"}},
        {"CR alone and LF alone", "a\rb\nc", {"a", "b", "c"}},
        {"empty lines kept", "a\r\n\r\nb\n\nc", {"a", "", "b", "", "c"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF is two line ends", "a\r\r\nb", {"a", "", "b"}},
        {"NUL ends the text", std::string_view("ATE0\r\nAT\0I\r\nATZ", 15), {"ATE0", "AT"}},
        {"NUL first", std::string_view("\0ATE0", 5), {}},
        {"other bytes kept",
         "\t Se\xF1"
         "al \x80\x1A\r\n",
         {"\t Se\xF1"
          "al \x80\x1A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(splitScriptLines(c.bytes), c.want);
    }
}

TEST(LoadScriptFile, ReadsTheFileOrReportsItMissing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("script.txt");
    // Asked before the file exists: the answer is nullopt, which a caller can tell from the empty
    // list that an empty text splits into.
    EXPECT_EQ(loadScriptFile(path), std::nullopt);

    QFile file(path);
    // Opened without QIODevice::Text, so Qt translates no line ends and the file holds exactly the
    // bytes written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ATE0\r\n<sms>\r\nto=\"5550100\" ca\xF1o\r\n");
    // Closing flushes what QFile has buffered; without it the read below could find the file
    // incomplete.
    file.close();
    // The byte \xF1 followed by 'o' is not valid UTF-8, so it comes back unchanged only if the
    // text is not decoded as UTF-8.
    EXPECT_EQ(loadScriptFile(path), (std::vector<std::string>{"ATE0", "<sms>", "to=\"5550100\" ca\xF1o"}));
}

}  // namespace
