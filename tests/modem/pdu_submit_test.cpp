// Sending in PDU mode: every part of a message under its own AT+CMGS=<length>
// with the text-mode prompt, escape and result rules, one outcome for the
// message; text mode refusing what Windows-1252 lacks; and the readable line
// that follows each PDU in the traffic log.
#include <gtest/gtest.h>

#include <deque>

#include "codec/sms_deliver.h"
#include "codec/sms_submit_pdu.h"
#include "modem/pdu_traffic.h"
#include "modem/sms_submit.h"
#include "tests/support/recording_traffic.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;
using quorvin::testing::RecordingTraffic;

namespace {

// A channel that records each command and answers from a script: the
// result, and whether the prompt came. Unscripted commands end Ok.
class ScriptedChannel final : public CommandChannel {
public:
    struct Answer {
        // The defaults describe a finished exchange with no prompt, which is what a message body
        // gets, so A{} in a script stands for an accepted body.
        SendResult result = SendResult::Ok;
        bool prompt = false;
    };
    // Taken from the front, one for each exchange after the mode command; once the queue is empty
    // the defaults in sendAndWait apply.
    std::deque<Answer> answers;
    std::vector<std::string> sent;
    int escapes = 0;

    // Records first and answers at once, so a refused or timed-out command still counts in `sent`.
    quorvin::Answer sendAndWait(const std::string& command, const SendOptions&) override {
        sent.push_back(command);
        Answer answer;
        if (command.starts_with("AT+CMGS=")) answer.prompt = true;
        // The mode command never uses up a scripted answer, so scripts start at the first AT+CMGS.
        // A scripted answer replaces the default whole, prompt flag included: {Ok, false} for an
        // AT+CMGS is a modem that replies without prompting.
        if (!command.starts_with("AT+CMGF") && !answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        // The prompt is conveyed by the reply text "> ", not by the result: an Ok result with the
        // text "OK" must still count as a missing prompt.
        return quorvin::Answer::of(answer.result, answer.prompt ? "> " : "OK");
    }
    bool portOpen() const override { return true; }
    bool commandInFlight() const override { return false; }
    void endWait() override {}
    void cancelTextEntry() override { ++escapes; }
};

const QString kThreeParts = QString(300, QChar(0x00E1));  // UCS2, 67 a part: 5 parts
// 200 characters split as 153 + 47, the smallest kind of message that shows a second AT+CMGS.
const QString kTwoParts = QString(200, 'a');              // 7-bit, 153 a part

// The expected commands come from encoding the same number, text and reference (9) a second time;
// a different reference would change the hex of both parts. The mode is set once for the whole
// message, and each length announced is the part's tpduLength, not the size of its hex text.
TEST(PduSubmit, EachPartUnderItsOwnPrompt) {
    ScriptedChannel channel;
    ASSERT_TRUE(submitPduMessage(channel, "+34600111222", kTwoParts, 9));
    const auto pdus = encodeSmsSubmit("+34600111222", kTwoParts, 9);
    ASSERT_TRUE(pdus && pdus->size() == 2);
    EXPECT_EQ(channel.sent, (std::vector<std::string>{
                                "AT+CMGF=0",
                                "AT+CMGS=" + std::to_string((*pdus)[0].tpduLength),
                                (*pdus)[0].hex + '\x1A',
                                "AT+CMGS=" + std::to_string((*pdus)[1].tpduLength),
                                (*pdus)[1].hex + '\x1A',
                            }));
    EXPECT_EQ(channel.escapes, 0);
}

struct FailureCase {
    const char* why;
    // An exchange past the end of this list would succeed by default, so a submission that failed
    // to stop would show up as extra commands in `sent`.
    std::vector<ScriptedChannel::Answer> answers;  // for the AT+CMGS and body exchanges, in order
    std::size_t sentAfterMode;                     // commands written after AT+CMGF=0
};

TEST(PduSubmit, StopsAtTheFirstFailedPart) {
    using A = ScriptedChannel::Answer;
    const FailureCase cases[] = {
        {"first prompt missing", {{SendResult::Ok, false}}, 1},
        {"first prompt refused", {{SendResult::Error, false}}, 1},
        {"first body refused", {{SendResult::Ok, true}, {SendResult::Error, false}}, 2},
        {"second prompt times out",
         {{SendResult::Ok, true}, {SendResult::Ok, false}, {SendResult::Timeout, false}},
         3},
        {"last body unanswered",
         {A{SendResult::Ok, true}, A{}, A{SendResult::Ok, true}, A{}, A{SendResult::Ok, true},
          A{SendResult::Timeout, false}},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedChannel channel;
        channel.answers.assign(c.answers.begin(), c.answers.end());
        // 310 characters make three parts (153 + 153 + 4), hence up to six exchanges: three
        // prompts and three bodies. "last body unanswered" fails at the sixth, so even a message
        // whose earlier parts were accepted reports failure.
        EXPECT_FALSE(submitPduMessage(channel, "600111222", QString(310, 'a'), 1));
        // The 1 is AT+CMGF=0. For "second prompt times out" that gives 1 + 3: mode, first number
        // command, first body, second number command.
        EXPECT_EQ(channel.sent.size(), 1 + c.sentAfterMode);
        // Exactly one escape is due wherever the failure falls, after a refused body as well as
        // after a missing prompt.
        EXPECT_EQ(channel.escapes, 1) << "the modem is taken out of text entry";
    }
}

TEST(PduSubmit, AnnouncedOnceWhateverThePartsAndRefusedWhenItCannotGo) {
    {
        ScriptedChannel channel;
        RecordingTraffic log;
        // The arrow is outside Windows-1252, so PDU mode can carry it but the log line cannot;
        // there it appears as its code point. Two log lines in all, whatever the number of parts.
        EXPECT_TRUE(announceAndSubmit(channel, log, MessageFormat::Pdu, "+34600111222",
                                      QString::fromUtf8("Valor → 5")));
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1].first, "MSG: Valor <U+2192> 5");
    }
    {
        ScriptedChannel channel;
        RecordingTraffic log;
        // The blanks make the number unusable. It has to be refused before the first write, so not
        // even the mode command is sent and the modem's mode stays as it was.
        EXPECT_FALSE(announceAndSubmit(channel, log, MessageFormat::Pdu, "600 111 222", "hola"));
        EXPECT_TRUE(channel.sent.empty());
        EXPECT_EQ(log.lines.back().second, LogColour::Failure);
    }
    {
        // Text mode never sends a character Windows-1252 lacks as '?'.
        ScriptedChannel channel;
        RecordingTraffic log;
        // The whole message is refused, not just the character: nothing is written, and the single
        // log line names the code point so the user can find what to remove.
        EXPECT_FALSE(announceAndSubmit(channel, log, MessageFormat::Text, "600111222",
                                       QString::fromUtf8("Valor → 5")));
        EXPECT_TRUE(channel.sent.empty());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].second, LogColour::Failure);
        EXPECT_NE(log.lines[0].first.find("U+2192"), std::string::npos);
    }
    {
        // ...and sends Windows-1252 accents as before, byte for byte.
        ScriptedChannel channel;
        RecordingTraffic log;
        EXPECT_TRUE(
            announceAndSubmit(channel, log, MessageFormat::Text, "600111222", QString::fromUtf8("Válvula")));
        // The body is the last thing written. U+00E1 becomes the single byte E1, and Ctrl-Z closes
        // the text in the same write.
        EXPECT_EQ(channel.sent.back(), "V\xE1lvula\x1A");
    }
}

// The direction prefix is required: "TX: " is read as a submission and "RX: " as a delivery, while
// the bare PDU of the last case gives nothing. Ordinary commands and replies give nothing either.
// A line break in the text becomes " / ", which keeps the result on one log line.
TEST(PduTraffic, ReadableLineAfterEachPdu) {
    const auto submit = encodeSmsSubmit("+34600111222", QString::fromUtf8("Válvula abierta\nrevisar"), 0);
    ASSERT_TRUE(submit);
    const std::string deliver =
        modemsim::deliverPdu({"Movistar", "24/03/18,09:15:02+04", "Tu saldo es 3,20 EUR", false, {}});
    // Part 2 of 5 is the one looked at, a full part of 67 characters. It is shown alone with its
    // position; the view does not wait for the other parts.
    const auto parts = modemsim::deliverConcatenated("+34600111222", "24/03/15,10:22:05+04", kThreeParts, 7);
    struct Case {
        std::string line;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"TX: " + submit->front().hex + '\x1A', "    SMS para +34600111222: V\xE1lvula abierta / revisar"},
        {"RX: " + deliver, "    SMS de Movistar [24/03/18,09:15:02+04]: Tu saldo es 3,20 EUR"},
        {"RX: " + parts[1],
         "    SMS de +34600111222 [24/03/15,10:22:05+04] (parte 2 de 5): " + std::string(67, '\xE1')},
        {"RX: OK", std::nullopt},
        {"TX: AT+CMGL=4", std::nullopt},
        {"RX: +CMGL: 1,0,,23", std::nullopt},
        {deliver, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(readablePduLine(c.line), c.want);
    }

    RecordingTraffic inner;
    PduTrafficView view(inner);
    view.addTrafficLine("RX: " + deliver, LogColour::Reply);
    // The view passes the line itself on even when off; only the readable line depends on the
    // switch.
    EXPECT_EQ(inner.lines.size(), 1u) << "off in text mode";
    view.setOn(true);
    view.addTrafficLine("RX: " + deliver, LogColour::Reply);
    // One line from before the switch plus two from after it: the PDU as it came, then its
    // readable form in the same colour.
    ASSERT_EQ(inner.lines.size(), 3u);
    EXPECT_EQ(inner.lines[2].second, LogColour::Reply);
}

}  // namespace
