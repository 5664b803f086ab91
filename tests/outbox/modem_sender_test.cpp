// How the spool's sender tells a message sent from one that never reached
// the modem and from one that may have gone: against a scripted channel, and
// once whole against the simulated modem.
#include "outbox/modem_sender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "codec/sms_deliver.h"
#include "modem/modem_channel.h"
#include "platform/serial_port.h"
#include "tests/support/recording_traffic.h"
#include "tools/modemsim/sim_modem.h"

namespace quorvin {
namespace {

using quorvin::testing::RecordingTraffic;

// References 0 and 255 are accepted and 256 is not. After the number a comma with a time stamp may
// follow, but letters make the whole line invalid, as "12abc" shows.
TEST(CmgsReference, ReadsTheReferenceOfASubmittedMessage) {
    const struct {
        const char* why;
        std::string_view line;
        std::optional<int> want;
    } cases[] = {
        {"typical", "+CMGS: 12", 12},
        {"no blank", "+CMGS:0", 0},
        {"with a time stamp", "+CMGS: 255,\"26/12/15,08:12:40-12\"", 255},
        {"out of range", "+CMGS: 256", std::nullopt},
        {"no number", "+CMGS: ", std::nullopt},
        {"text after the number", "+CMGS: 12abc", std::nullopt},
        {"another reply", "+CMGW: 12", std::nullopt},
        {"OK", "OK", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseCmgsReference(c.line), c.want);
    }
}

// Answers each command by its first characters, as a modem would have ended it.
class ScriptedChannel final : public CommandChannel {
public:
    // Scripted ending of one command. Inside this class the name hides quorvin::Answer, which is
    // why sendAndWait() spells out its return type.
    struct Answer {
        SendResult result;
        std::string reply;
        bool prompt = false;
    };
    // The tracker is held by reference and must outlive the channel, so tests declare it first.
    ScriptedChannel(ReplyTracker& state, std::map<std::string, Answer> answers)
        : state_(state), answers_(std::move(answers)) {}

    quorvin::Answer sendAndWait(const std::string& command, const SendOptions&) override {
        commands.push_back(command);
        // A command that no prefix matches ends with OK, so a script lists only the answers that
        // matter to its case.
        Answer answer{SendResult::Ok, "OK"};
        // The last match wins. The map is sorted, so a longer prefix comes after a shorter one:
        // with both "AT" and "AT+CMGS" in a script, the latter would answer "AT+CMGS=...".
        for (const auto& [prefix, a] : answers_)
            if (command.starts_with(prefix)) answer = a;
        // Reply tracking makes the answer: the line after the command, or
        // the prompt; nothing when nothing came.
        state_.beginExchange(command, {.textEntry = answer.reply == kPromptReply});
        if (answer.reply == kPromptReply) {
            state_.trackPrompt();
        } else if (!answer.reply.empty()) {
            state_.trackReply(answer.reply, unlogged_);
            // An information line such as "+CMGS: 42" does not end a command, so OK is added after
            // it. A reply that is final already gets nothing more.
            if (!isFinalLine(answer.reply)) state_.trackReply("OK", unlogged_);
        }
        quorvin::Answer tracked = state_.endExchange();
        // The result and the prompt flag come from the script, not from the tracked lines. A
        // Timeout or NoPort can so be played with an empty reply, where no line reaches the
        // tracker.
        tracked.result = answer.result;
        tracked.prompt = answer.prompt;
        return tracked;
    }
    bool portOpen() const override { return true; }
    bool commandInFlight() const override { return false; }
    void endWait() override {}
    // Counted so that a test can tell that text entry was left without a text.
    void cancelTextEntry() override { ++escapes; }

    std::vector<std::string> commands;
    int escapes = 0;

private:
    ReplyTracker& state_;
    // Takes the lines the tracker reports, apart from the log given to the sender, so that the
    // checks on that log see only what the sender wrote.
    RecordingTraffic unlogged_;
    std::map<std::string, Answer> answers_;
};

using Status = SubmitOutcome::Status;
// The reply text makes the fake track a prompt, while the flag is copied into the answer the
// sender gets.
const ScriptedChannel::Answer kPrompt{SendResult::Ok, "> ", true};

// An empty detailPart is found in any string, so such a row checks no wording.
struct SenderCase {
    const char* why;
    std::map<std::string, ScriptedChannel::Answer> answers;
    Status want;
    std::vector<int> references = {};
    std::string_view detailPart = {};
};

// Before the text has gone, every failure is NotSent. After it, only the rows with codes 42, 208
// and 331 are; the other errors and silence are Uncertain, because the message may be with the
// service centre. "HOLA" is the message text itself, which the fake channel receives as a command.
// The "AT" row fails every command from the first one on.
const SenderCase kSenderCases[] = {
    {"accepted", {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Ok, "+CMGS: 42"}}}, Status::Sent, {42}},
    {"accepted without a reference", {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Ok, "OK"}}}, Status::Sent},
    {"text mode refused, rest fine",
     {{"AT+CMGF", {SendResult::Error, "ERROR"}},
      {"AT+CMGS", kPrompt},
      {"HOLA", {SendResult::Ok, "+CMGS: 1"}}},
     Status::Sent,
     {1}},
    {"number refused",
     {{"AT+CMGS", {SendResult::Error, "+CMS ERROR: 304"}}},
     Status::NotSent,
     {},
     "«+CMS ERROR: 304»"},
    {"number command ends without prompt",
     {{"AT+CMGS", {SendResult::Ok, "OK"}}},
     Status::NotSent,
     {},
     "«> »"},
    {"no answer to the number",
     {{"AT+CMGS", {SendResult::Timeout, ""}}},
     Status::NotSent,
     {},
     "no respondió"},
    {"port closed", {{"AT", {SendResult::NoPort, ""}}}, Status::NotSent, {}, "puerto"},
    {"text refused by the network (congestion)",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 42"}}},
     Status::NotSent,
     {},
     "«+CMS ERROR: 42»"},
    {"text refused by the service centre",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 208"}}},
     Status::NotSent},
    {"no network service",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 331"}}},
     Status::NotSent},
    // Errors after the body that may come once the service centre has the message.
    {"network timeout after the text",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 332"}}},
     Status::Uncertain,
     {},
     "«+CMS ERROR: 332» después de recibir el texto"},
    {"unknown error after the text",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 500"}}},
     Status::Uncertain},
    {"phone failure after the text",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 300"}}},
     Status::Uncertain},
    {"a maker's own code after the text",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "+CMS ERROR: 515"}}},
     Status::Uncertain},
    {"a bare ERROR after the text",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Error, "ERROR"}}},
     Status::Uncertain},
    {"no answer after the text",
     {{"AT+CMGS", kPrompt}, {"HOLA", {SendResult::Timeout, ""}}},
     Status::Uncertain},
};

// Runs each script through a fresh tracker, channel and sender, and checks the outcome together
// with the moment at which the try was recorded.
TEST(ModemSender, TellsWhetherTheTextReachedTheModem) {
    for (const auto& c : kSenderCases) {
        SCOPED_TRACE(c.why);
        ReplyTracker state;
        ScriptedChannel channel(state, c.answers);
        RecordingTraffic log;
        ModemSender sender(channel, log);
        int recorded = 0;
        const SubmitOutcome outcome = sender.send({"5550100", "HOLA"}, [&] {
            // The try is recorded after the prompt, before the text.
            EXPECT_EQ(channel.commands.back().rfind("AT+CMGS=", 0), 0u);
            ++recorded;
            return true;
        });
        // A full exchange is three commands: the text mode, the number and the text. A refused
        // AT+CMGF does not stop it, so three commands mean the text was written, and the callback
        // must have run exactly once.
        const bool textWent = channel.commands.size() == 3;
        EXPECT_EQ(recorded, textWent ? 1 : 0);
        EXPECT_EQ(outcome.status, c.want);
        EXPECT_EQ(outcome.references, c.references);
        // The one part counts only when it was sent; the other outcomes report 0 parts.
        EXPECT_EQ(outcome.parts, c.want == Status::Sent ? 1 : 0);
        EXPECT_NE(outcome.detail.find(c.detailPart), std::string::npos) << outcome.detail;
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].first, "SMS: TO=5550100");
    }
}

TEST(ModemSender, ATryThatCannotBeRecordedNeverWritesItsText) {
    ReplyTracker state;
    ScriptedChannel channel(state, {{"AT+CMGS", kPrompt}});
    RecordingTraffic log;
    ModemSender sender(channel, log);
    // The callback returns false at the prompt, when the number has been taken but no text
    // written.
    const SubmitOutcome outcome = sender.send({"5550100", "HOLA"}, [] { return false; });
    EXPECT_EQ(outcome.status, Status::NotSent);
    // The list ends with the number command: the text must not follow when the try could not be
    // recorded.
    EXPECT_EQ(channel.commands, (std::vector<std::string>{"AT+CMGF=1", "AT+CMGS=\"5550100\""}));
    // A modem left at the prompt would take the next command as message text, so the sender has to
    // cancel the entry once.
    EXPECT_EQ(channel.escapes, 1) << "the modem leaves text entry";
}

// What the mode cannot carry never reaches the modem: no command at all.
TEST(ModemSender, TextTheModemCannotCarryIsRefusedBeforeAnythingIsSent) {
    const struct {
        const char* why;
        MessageFormat format;
        // Only the PDU rows depend on this; a text mode row is held to one message even with 255
        // here.
        int maxParts;
        // The euro row has 80 letters and 41 euro signs at two each, 162 in all. For PDU mode a
        // part carries 153 of these letters, so 153 * 4 + 1 of them need 5 parts where 4 are
        // allowed.
        std::string text;
        std::string detail;
    } cases[] = {
        {"text mode, a character Windows-1252 lacks", MessageFormat::Text, 255, "Válvula → abierta",
         "«→» (U+2192) no existe en la codificación del módem (Windows-1252)"},
        {"text mode, over one message", MessageFormat::Text, 255, std::string(2000, 'x'),
         "el texto ocupa 2000 caracteres y en modo texto un mensaje lleva 160 (€ [ ] { } \\ ^ ~ | cuentan "
         "dos); acórtelo o use el modo PDU, que lo envía en partes"},
        {"text mode, euro signs count two", MessageFormat::Text, 255,
         std::string(80, 'a') + "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€",
         "el texto ocupa 162 caracteres y en modo texto un mensaje lleva 160 (€ [ ] { } \\ ^ ~ | cuentan "
         "dos); acórtelo o use el modo PDU, que lo envía en partes"},
        {"PDU mode, over 255 parts", MessageFormat::Pdu, 255, std::string(153 * 255 + 1, 'x'),
         "el texto necesita 256 partes y el máximo es 255"},
        {"PDU mode, over the parts set", MessageFormat::Pdu, 4, std::string(153 * 4 + 1, 'x'),
         "el texto necesita 5 partes y el máximo es 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ReplyTracker state;
        // The empty script would answer OK to anything, so a command sent by mistake would show in
        // the list instead of failing the exchange.
        ScriptedChannel channel(state, {});
        RecordingTraffic log;
        ModemSender sender(channel, log, c.format, c.maxParts);
        // The callback agrees to go on, so the refusal can only come from the check of the text.
        const SubmitOutcome outcome = sender.send({"5550100", c.text}, [] { return true; });
        EXPECT_EQ(outcome.status, Status::Unsendable);
        EXPECT_EQ(outcome.detail, c.detail);
        EXPECT_TRUE(channel.commands.empty());
    }
    // At the limits they go.
    for (const auto& [format, text] : {std::pair{MessageFormat::Text, std::string(160, 'x')},
                                       std::pair{MessageFormat::Pdu, std::string(153 * 255, 'x')}}) {
        // Only the prompt is scripted. The text itself gets a plain OK, which counts as Sent
        // without a reference. The sender is built without a parts limit here, and its default
        // must let 255 parts through.
        ReplyTracker state;
        ScriptedChannel channel(state, {{"AT+CMGS", kPrompt}});
        RecordingTraffic log;
        ModemSender sender(channel, log, format);
        EXPECT_EQ(sender.send({"5550100", text}, [] { return true; }).status, Status::Sent);
    }
}

TEST(ModemSender, UtfEightTextGoesToTheModemInItsEncoding) {
    ReplyTracker state;
    ScriptedChannel channel(state, {{"AT+CMGS", kPrompt}});
    RecordingTraffic log;
    ModemSender sender(channel, log);
    sender.send({"5550100", "Cañería"}, [] { return true; });
    ASSERT_EQ(channel.commands.size(), 3u);
    // The text goes out as Windows-1252, one byte for each accented letter, and ends with 0x1A
    // (Ctrl+Z), which closes text entry. The literal is split because the "e" and "a" after the
    // escapes are hexadecimal digits and would be read as part of them.
    EXPECT_EQ(channel.commands[2],
              "Ca\xF1"
              "er\xED"
              "a\x1A");
}

// Implements all three views that ModemChannel asks for, so one object can be passed for each of
// them, and throws away what it is told.
class FlatTraffic final : public TrafficView, public CaptureSink, public SignalView {
public:
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
    void logReceivedSms(const ReceivedMessage&) override {}
    void showSignalCaption(const std::string&) override {}
};

class NullReport final : public SpoolReport {
public:
    void spoolLine(std::string_view, bool) override {}
};

// Runs the whole path from files in a folder, through the spool, the sender and a real serial port
// object, to the simulated modem.
TEST(ModemSender, SpooledFilesReachTheSimulatedModemInOrderWithItsReferences) {
    namespace fs = std::filesystem;
    // Destruction runs in reverse order, so the channel goes before the port and the views it was
    // given, and the simulated modem goes last.
    modemsim::SimModem sim;
    SerialPort port;
    FlatTraffic traffic;
    ModemChannel channel(port, traffic, traffic, traffic);
    port.setDevice(sim.devicePath());
    ASSERT_TRUE(port.open());

    QTemporaryDir temp;
    const fs::path folder(temp.path().toStdString());
    for (int i = 0; i < 3; ++i) {
        const fs::path path = folder / ("m" + std::to_string(i));
        std::ofstream(path) << "To: +555010" << i << "\n\nMensaje " << i << "\n";
        // The files get ages of 10, 9 and 8 seconds, m0 being the oldest. Explicit times keep the
        // order definite even if all three were written within one clock tick.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(10 - i));
    }
    ModemSender sender(channel, traffic);
    NullReport report;
    Spool spool(folder.string(), {}, sender, report);
    // Each step that finds work returns Worked; the loop ends at the first other result, when the
    // queue should be empty.
    while (spool.step(0) == SpoolStep::Worked) {
    }
    const auto submitted = sim.submitted();
    ASSERT_EQ(submitted.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(submitted[i].number, "+555010" + std::to_string(i));
        EXPECT_EQ(submitted[i].body, "Mensaje " + std::to_string(i));
        std::ifstream in(folder / "sent" / ("m" + std::to_string(i)));
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The file keeps its name when it moves to sent/ and gains a header with the modem's
        // reference.
        EXPECT_TRUE(spoolHeader(bytes.str(), "Message-Reference").has_value()) << bytes.str();
    }
    port.close();
}

// In PDU mode a spooled text goes whole: characters Windows-1252 lacks, and a
// long text as the parts of one message, one outcome with every reference.
TEST(ModemSender, PduModeSendsEveryCharacterAndLongTextsInParts) {
    modemsim::SimModem sim;
    // The simulated modem is put in PDU mode to match the sender's format below.
    sim.setTextMode(false);
    SerialPort port;
    FlatTraffic traffic;
    ModemChannel channel(port, traffic, traffic, traffic);
    port.setDevice(sim.devicePath());
    ASSERT_TRUE(port.open());
    ModemSender sender(channel, traffic, MessageFormat::Pdu);

    // The arrow is the character that text mode refuses; here it must arrive unchanged in a single
    // part.
    const SubmitOutcome accents = sender.send({"+34600111222", "Válvula → abierta"}, [] { return true; });
    EXPECT_EQ(accents.status, Status::Sent) << accents.detail;
    EXPECT_EQ(accents.parts, 1);
    EXPECT_EQ(accents.references.size(), 1u);
    ASSERT_EQ(sim.submitted().size(), 1u);
    // In PDU mode the submitted body is the encoded message, so it is decoded before comparing.
    // The decoded "sender" field holds the number the message was sent to.
    const auto first = decodeSmsSubmit(sim.submitted()[0].body);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, QString::fromUtf8("Válvula → abierta"));
    EXPECT_EQ(first->sender, QStringLiteral("+34600111222"));

    // 200 letters exceed one message, and at 153 a part they split into 153 and 47.
    const std::string longText(200, 'a');
    const SubmitOutcome parts = sender.send({"+34600111222", longText}, [] { return true; });
    EXPECT_EQ(parts.status, Status::Sent) << parts.detail;
    EXPECT_EQ(parts.parts, 2);
    EXPECT_EQ(parts.references.size(), 2u);
    // The simulated modem keeps everything submitted so far: one message from before and two parts
    // now.
    ASSERT_EQ(sim.submitted().size(), 3u);
    // The decoded parts, joined in the order sent, must give the text back with nothing lost or
    // added between them.
    EXPECT_EQ(
        (decodeSmsSubmit(sim.submitted()[1].body)->text + decodeSmsSubmit(sim.submitted()[2].body)->text)
            .toStdString(),
        longText);

    // The hyphen makes the number unusable, so the outcome is Unsendable and the count of
    // submitted messages stays at 3.
    const SubmitOutcome badNumber = sender.send({"555-0100", "Hola"}, [] { return true; });
    EXPECT_EQ(badNumber.status, Status::Unsendable);
    EXPECT_EQ(sim.submitted().size(), 3u);
    port.close();
}

}  // namespace
}  // namespace quorvin
