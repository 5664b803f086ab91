// Received PDUs to the log: the same entry a text-mode listing of the same
// message gives, long messages once whole, unreadable lines reported and
// kept, overdue messages with their marks.
#include "inbox/pdu_inbox.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "modem/message_capture.h"
#include "tests/support/recording_traffic.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;
using quorvin::testing::RecordingTraffic;

namespace {

using Logged = ReceivedMessage;
struct RecordingLog : CaptureSink {
    std::vector<Logged> entries;
    std::vector<Logged> read;  // handed over as listed read
    void logReceivedSms(const ReceivedMessage& message) override { entries.push_back(message); }
    void readMessageListed(const ReceivedMessage& message) override { read.push_back(message); }
};

struct Fixture {
    QTemporaryDir dir;
    RecordingLog log;
    RecordingTraffic traffic;
    std::int64_t now = 1'700'000'000;
    PduInbox inbox{log, traffic, [this] { return now; }, 3600};
    Fixture() { inbox.load(dir.filePath("rxsms.parts")); }
};

// What the text-mode capture logs for a listing entry with these lines.
std::vector<Logged> textModeEntry(const std::string& header, const std::vector<std::string>& lines) {
    RecordingLog log;
    MessageCapture capture(log);
    capture.handleLine(header);
    for (const auto& line : lines) capture.handleLine(line);
    capture.handleLine("OK");
    return log.entries;
}

TEST(PduInbox, GsmMessageLogsAsInTextMode) {
    struct Case {
        const char* why;
        std::string sender;
        QString text;
        std::vector<std::string> textModeLines;  // what a text-mode modem lists as the body
    };
    const Case cases[] = {
        {"one line", "+34600111222", "ESTADO OK", {"ESTADO OK"}},
        {"two lines", "600111222", "ESTADO\nSALIDA1 ON", {"ESTADO", "SALIDA1 ON"}},
        {"an empty line between: the line assembler drops it", "+34600111222", "A\r\n\r\nB", {"A", "B"}},
        {"letters Windows-1252 has",
         "+34600111222",
         QString::fromUtf8("Señal ¿OK? Ñandú è"),
         {"Se\xF1"
          "al \xBF"
          "OK? \xD1"
          "and\xFA \xE8"}},
        {"euro", "+34600111222", QString::fromUtf8("5€"), {"5\x80"}},
        {"a name as sender", "Movistar", "Tu saldo es 3,20 EUR", {"Tu saldo es 3,20 EUR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fixture f;
        f.inbox.pduListed(modemsim::deliverPdu({c.sender, "24/03/15,10:22:05+04", c.text, false, {}}), false);
        const auto want = textModeEntry(
            "+CMGL: 1,\"REC UNREAD\",\"" + c.sender + "\",,\"24/03/15,10:22:05+04\"", c.textModeLines);
        EXPECT_EQ(f.log.entries, want);
        EXPECT_TRUE(f.traffic.lines.empty());
    }
}

TEST(PduInbox, UnicodeKeepsEveryCharacter) {
    Fixture f;
    f.inbox.pduListed(
        modemsim::deliverPdu(
            {"+34600111222", "24/03/15,10:22:05+04", QString::fromUtf8("Presión → 2,5 bar 🔥"), true, {}}),
        false);
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].body, "Presi\xF3n <U+2192> 2,5 bar <U+1F525>");
}

TEST(PduInbox, LongMessageLoggedOnceWhole) {
    Fixture f;
    const QString text = QString::fromUtf8("Válvula ") + QString(150, 'x');
    const auto parts = modemsim::deliverConcatenated("+34600111222", "24/03/15,10:22:05+04", text, 77);
    ASSERT_EQ(parts.size(), 3u);
    f.inbox.pduListed(parts[2], false);
    f.inbox.pduListed(parts[0], false);
    f.inbox.pduListed(parts[0], false);
    EXPECT_TRUE(f.log.entries.empty());
    f.inbox.pduListed(parts[1], false);
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].body, "V\xE1lvula " + std::string(150, 'x'));
    f.inbox.pduListed(parts[1], false);  // listed again later: a new set, not a second entry now
    EXPECT_EQ(f.log.entries.size(), 1u);
}

TEST(PduInbox, UnreadableLineReportedAndKept) {
    Fixture f;
    f.inbox.pduListed("07914306073011F0000B9143061011", false);
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].body, "[PDU ilegible] 07914306073011F0000B9143061011");
    ASSERT_EQ(f.traffic.lines.size(), 1u);
    EXPECT_EQ(f.traffic.lines[0].second, LogColour::Failure);
}

// A PDU whose length octet wrapped (300 characters declared as 44): the entry
// holds the whole text and a note of what was declared, the traffic log one
// red line; listed again as read, the same entry comes, without a new line.
TEST(PduInbox, DataBeyondTheDeclaredLengthIsKeptWithANote) {
    const std::string text = "INFORME " + std::string(288, 'x') + " FIN";
    const std::string pdu = modemsim::deliverPdu(
        {"+34600111222", "24/03/15,10:22:05+04", QString::fromStdString(text), false, std::nullopt});
    ASSERT_EQ(pdu.substr(52, 2), "2C") << "the length octet wrapped: " << pdu;
    Fixture f;
    f.inbox.pduListed(pdu, false);
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].body, text + "\r\n[el PDU declaraba 44 caracteres y trae 300]");
    ASSERT_EQ(f.traffic.lines.size(), 1u);
    EXPECT_EQ(f.traffic.lines[0].first,
              "SMS de +34600111222 [24/03/15,10:22:05+04]: el PDU declaraba 44 caracteres y trae 300; se "
              "guarda entero, con una nota.");
    EXPECT_EQ(f.traffic.lines[0].second, LogColour::Failure);

    f.inbox.pduListed(pdu, true);
    ASSERT_EQ(f.log.read.size(), 1u);
    EXPECT_EQ(f.log.read[0], f.log.entries[0]);
    EXPECT_EQ(f.traffic.lines.size(), 1u);
}

TEST(PduInbox, OverdueLoggedWithMarks) {
    Fixture f;
    const auto parts =
        modemsim::deliverConcatenated("+34600111222", "24/03/15,10:22:05+04", QString(320, 'y'), 5);
    f.inbox.pduListed(parts[0], false);
    f.now += 3599;
    f.inbox.logOverdue();
    EXPECT_TRUE(f.log.entries.empty());
    f.now += 1;
    f.inbox.logOverdue();
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].body,
              std::string(153, 'y') + "[falta la parte 2 de 3][falta la parte 3 de 3]");
    f.inbox.logOverdue();
    EXPECT_EQ(f.log.entries.size(), 1u);
}

// A read listing (what a cut link left read in the modem): a whole message
// goes to the recovery as a read one, never straight to the log; a part of a
// long message and an unreadable line are left alone, so listing them again
// never logs them twice.
TEST(PduInbox, ReadEntriesGoToTheRecoveryOnly) {
    Fixture f;
    f.inbox.pduListed(modemsim::deliverPdu({"+34600111222", "24/03/15,10:22:05+04", "ESTADO OK", false, {}}),
                      true);
    EXPECT_TRUE(f.log.entries.empty());
    EXPECT_EQ(f.log.read, (std::vector<Logged>{{"+34600111222", "24/03/15,10:22:05+04", "ESTADO OK"}}));

    const auto parts =
        modemsim::deliverConcatenated("+34600111222", "24/03/15,10:22:05+04", QString(320, 'y'), 5);
    f.inbox.pduListed(parts[0], true);
    f.inbox.pduListed("07914306073011F0000B9143061011", true);
    f.now += 3600;
    f.inbox.logOverdue();
    EXPECT_TRUE(f.log.entries.empty());
    EXPECT_EQ(f.log.read.size(), 1u);
    EXPECT_TRUE(f.traffic.lines.empty());
}

}  // namespace
