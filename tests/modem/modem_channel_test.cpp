// The modem channel on a port in memory: how a wait ends (reply, failure,
// lost write, closed port), a reply longer than one read, and the escape out
// of a text entry nobody asked for.
#include "modem/modem_channel.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QtTest/QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_port.h"
#include "tests/support/recording_traffic.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

struct Inbox : CaptureSink, SignalView {
    std::vector<std::string> messages;
    void logReceivedSms(const ReceivedMessage& m) override { messages.push_back(m.sender + "|" + m.body); }
    void showSignalCaption(const std::string&) override {}
};

class Channel : public ::testing::Test {
public:
    void SetUp() override {
        port.setDevice("/dev/ttyUSB0");
        ASSERT_TRUE(port.open());
    }
    // The modem answers each command (seen at its CR LF) with `reply`.
    void answerWith(std::string reply) {
        port.onWrite = [this, reply](std::string_view bytes) {
            if (bytes.ends_with("\r\n")) port.arrive(reply);
        };
    }

    FakePort port;
    RecordingTraffic traffic;
    Inbox inbox;
    ModemChannel channel{port, traffic, inbox, inbox};
};

}  // namespace

TEST_F(Channel, HowAWaitEnds) {
    struct Case {
        const char* why;
        std::function<void(Channel&)> modem;  // set up before the command
        SendResult result;
        std::string lastLine;  // the last traffic line
    };
    const Case cases[] = {
        {"the reply ends it", [](Channel& t) { t.answerWith("\r\nOK\r\n"); }, SendResult::Ok, "RX: OK"},
        {"an extended error ends it", [](Channel& t) { t.answerWith("\r\n+CME ERROR: 10\r\n"); },
         SendResult::Error, "RX: +CME ERROR: 10"},
        {"the port fails while it waits",
         [](Channel& t) { t.port.onWrite = [&t](std::string_view) { t.port.fail(PortFailure::Read); }; },
         SendResult::Timeout, "RX: FUERA DE TIEMPO"},
        {"the write is refused and nothing answers", [](Channel& t) { t.port.refuseNextWrite = true; },
         SendResult::Timeout, "RX: FUERA DE TIEMPO"},
        {"the port is closed", [](Channel& t) { t.port.close(); }, SendResult::NoPort,
         "Puerto cerrado: no se envi\xF3 AT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(port.open());
        port.written.clear();
        port.onWrite = nullptr;
        traffic.lines.clear();
        c.modem(*this);
        QElapsedTimer clock;
        clock.start();
        // A failing port must end the wait at once, not at its timeout.
        EXPECT_EQ(channel.sendAndWait("AT", {.logReplies = true, .timeoutMs = 3000}).result, c.result);
        if (c.why == std::string("the port fails while it waits")) {
            EXPECT_LT(clock.elapsed(), 1500);
        }
        ASSERT_FALSE(traffic.lines.empty());
        EXPECT_EQ(traffic.lines.back().first, c.lastLine);
        EXPECT_FALSE(channel.commandInFlight());
        if (c.result == SendResult::NoPort) {
            EXPECT_TRUE(port.written.empty());
        }
    }
}

// A port read takes 32 bytes; the receive event comes once for whatever is
// waiting. A reply longer than one read must be drained in that one event,
// or its end waits for bytes that never come again.
TEST_F(Channel, ReplyLongerThanOneReadIsReadWhole) {
    const std::string cpms = "+CPMS: \"SM\",29,30,\"SM\",29,30,\"SM\",29,30";
    static_assert(ModemChannel::kRxChunkBytes < 40);
    answerWith("\r\n" + cpms + "\r\n\r\nOK\r\n");
    const Answer answer = channel.sendAndWait("AT+CPMS?", {.timeoutMs = 5000});
    EXPECT_EQ(answer.result, SendResult::Ok);
    EXPECT_EQ(answer.lines, std::vector<std::string>{cpms});
}

// Whoever sends a command gets its own lines back: not its echo, not its
// final line, not the text of a listed message, not what the modem says
// unasked in the middle of it (that goes to the storage watch).
TEST_F(Channel, AnswerCarriesTheCommandsOwnLines) {
    const std::string entry = R"(+CMGL: 1,"REC UNREAD","+34600111222",,"24/01/05,10:30:00+04")";
    struct Case {
        const char* why;
        std::string command;
        std::string reply;
        SendResult result;
        std::string finalLine;
        std::vector<std::string> lines;
        std::set<int> announced;  // indices the watch noted
    };
    const Case cases[] = {
        {"a plain OK", "AT", "\r\nOK\r\n", SendResult::Ok, "OK", {}, {}},
        {"a value and OK, after the echo",
         "AT+CSQ",
         "AT+CSQ\r\n\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
         SendResult::Ok,
         "OK",
         {"+CSQ: 17,99"},
         {}},
        {"an extended error ends it",
         "AT+CPIN?",
         "\r\n+CME ERROR: 10\r\n",
         SendResult::Error,
         "+CME ERROR: 10",
         {},
         {}},
        {"ERROR after listing entries: the entry is there, its text is not",
         R"(AT+CMGL="REC UNREAD")",
         "\r\n" + entry + "\r\nHola\r\n\r\nERROR\r\n",
         SendResult::Ok,
         "ERROR",
         {entry},
         {}},
        {"an announcement in the middle goes to the watch",
         "AT+CPMS?",
         "\r\n+CPMS: \"SM\",3,30\r\n\r\n+CMTI: \"SM\",4\r\n\r\nOK\r\n",
         SendResult::Ok,
         "OK",
         {"+CPMS: \"SM\",3,30"},
         {4}},
        {"an announcement before ERROR is no reply: still refused",
         "AT+CMGD=2",
         "\r\n+CMTI: \"SM\",5\r\n\r\nERROR\r\n",
         SendResult::Error,
         "ERROR",
         {},
         {5}},
        {"no final line: a timeout, with what came",
         "AT+CSQ",
         "\r\n+CSQ: 17,99\r\n",
         SendResult::Timeout,
         "",
         {"+CSQ: 17,99"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        channel.storage().forgetAnnouncements();
        answerWith(c.reply);
        const Answer answer = channel.sendAndWait(c.command, {.timeoutMs = 200});
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.finalLine, c.finalLine);
        EXPECT_FALSE(answer.prompt);
        EXPECT_EQ(answer.lines, c.lines);
        EXPECT_EQ(channel.storage().announcedIndices(), c.announced);
    }
    EXPECT_EQ(inbox.messages, std::vector<std::string>{"+34600111222|Hola"});
}

// A prompt that no body follows would turn the next commands into message
// text: the modem is taken out of text entry with one ESC, written after the
// receive event. A submission's own prompt is its reply.
TEST_F(Channel, PromptNobodyAskedForIsEscaped) {
    port.arrive("\r\n> ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.written.empty(); }, 5000));
    EXPECT_EQ(port.written, "\x1b");

    port.written.clear();
    answerWith("\r\n> ");
    const Answer opened = channel.sendAndWait("AT+CMGS=\"5550100\"", {.textEntry = true});
    EXPECT_EQ(opened.result, SendResult::Ok);
    EXPECT_TRUE(opened.prompt);
    QCoreApplication::processEvents();
    EXPECT_EQ(port.written, "AT+CMGS=\"5550100\"\r\n") << "no escape after an expected prompt";
}
