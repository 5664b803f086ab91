// The spool's file format: what a dropped file must hold to be sent, and
// what makes it a malformed file.
#include "outbox/spool_message.h"

#include <gtest/gtest.h>

#include <variant>

namespace quorvin {
namespace {

// Feeds byte strings to parseSpoolFile and checks that each gives the expected message or a
// refusal, then checks formatSpoolFile and readSpoolProgress on the same format. The parse test
// walks a table of these rows: a set `want` must equal the parsed message, while nullopt asks for
// a malformed file whose reason contains `reasonPart`. The write test passes formatted files
// straight back to the parser, and the progress test reads the lines that stand above the dropped
// headers.
struct ParseCase {
    const char* why;
    std::string_view bytes;
    std::optional<SpoolMessage> want;  // nullopt: malformed
    std::string_view reasonPart = {};  // part of the reason of a malformed file
};

// Some literals are split in two because a hex escape takes in following hex digits: \x1A would
// swallow the A of AT, \xF1 the e of eria. The binary row gives its length because a string_view
// made from the literal alone would end at the NUL.
const ParseCase kParseCases[] = {
    {"typical", "To: +5491155550100\n\nALARMA PUERTA\n", SpoolMessage{"+5491155550100", "ALARMA PUERTA"}},
    {"other headers, any case, CR LF", "Priority: high\r\nto:5550100\r\n\r\nHola\r\n",
     SpoolMessage{"5550100", "Hola"}},
    {"byte-order mark", "\xEF\xBB\xBFTo: 5550100\n\nHola", SpoolMessage{"5550100", "Hola"}},
    {"several lines, one end dropped", "To: 5550100\n\nlinea 1\nlinea 2\n\n",
     SpoolMessage{"5550100", "linea 1\nlinea 2\n"}},
    {"UTF-8 text", "To: 5550100\n\nCañería rota → llamar\n",
     SpoolMessage{"5550100", "Cañería rota → llamar"}},
    {"no blank line", "To: 5550100\nHola\n", std::nullopt, "línea en blanco"},
    {"headers only, no line end", "To: 5550100", std::nullopt, "línea en blanco"},
    {"empty file", "", std::nullopt, "línea en blanco"},
    {"header without colon", "To 5550100\n\nHola\n", std::nullopt, "línea 1"},
    {"text before the headers", "Hola que tal\nTo: 5550100\n\nHola\n", std::nullopt, "línea 1"},
    {"no To", "Subject: x\n\nHola\n", std::nullopt, "«To:»"},
    {"two To", "To: 5550100\nTo: 5550101\n\nHola\n", std::nullopt, "más de una vez"},
    {"number with letters", "To: 555ABC\n\nHola\n", std::nullopt, "«555ABC» no es válido"},
    {"number with blanks inside", "To: 555 0100\n\nHola\n", std::nullopt, "no es válido"},
    {"number too long", "To: 123456789012345678901\n\nHola\n", std::nullopt, "no es válido"},
    {"empty number", "To:\n\nHola\n", std::nullopt, "no es válido"},
    {"number with a quote", "To: 555\"0100\n\nHola\n", std::nullopt, "no es válido"},
    {"empty text", "To: 5550100\n\n", std::nullopt, "no tiene texto"},
    {"only a line end", "To: 5550100\n\n\n", std::nullopt, "no tiene texto"},
    {"binary text", std::string_view("To: 5550100\n\nab\0cd", 19), std::nullopt, "control"},
    {"Ctrl-Z would end text entry",
     "To: 5550100\n\nHola\x1A"
     "AT+CMGD=1\n",
     std::nullopt, "control"},
    {"ESC", "To: 5550100\n\nHola\x1B\n", std::nullopt, "control"},
    {"not UTF-8 (Windows-1252)",
     "To: 5550100\n\nCa\xF1"
     "eria\n",
     std::nullopt, "UTF-8"},
    {"header the spool writes", "Sent: yesterday\nTo: 5550100\n\nHola\n", std::nullopt, "«Sent:»"},
};

TEST(SpoolFile, ReadsMessagesAndRefusesMalformedOnes) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.why);
        const auto parsed = parseSpoolFile(c.bytes);
        if (c.want) {
            // The streamed std::get runs only when the assertion fails, that is, when the variant
            // does hold the malformed alternative.
            ASSERT_TRUE(std::holds_alternative<SpoolMessage>(parsed))
                << std::get<MalformedSpoolFile>(parsed).reason;
            EXPECT_EQ(std::get<SpoolMessage>(parsed), *c.want);
        } else {
            ASSERT_TRUE(std::holds_alternative<MalformedSpoolFile>(parsed));
            // An empty part would be found at position 0 and match whatever the reason says, so
            // each malformed row names one.
            EXPECT_NE(std::get<MalformedSpoolFile>(parsed).reason.find(c.reasonPart), std::string::npos)
                << std::get<MalformedSpoolFile>(parsed).reason;
        }
    }
}

TEST(SpoolFile, WrittenFileReadsBack) {
    for (std::string_view text : {"Hola", "dos\nlíneas", "termina en salto\n"}) {
        const auto parsed = parseSpoolFile(formatSpoolFile("+5550100", text));
        ASSERT_TRUE(std::holds_alternative<SpoolMessage>(parsed));
        std::string want(text);
        // The parser drops one line end, so "termina en salto\n" comes back without its last one,
        // while the line end inside "dos\nlíneas" stays.
        if (want.ends_with('\n')) want.pop_back();
        EXPECT_EQ(std::get<SpoolMessage>(parsed), (SpoolMessage{"+5550100", want}));
    }
}

TEST(SpoolFile, ProgressCountsOnlyTheSpoolsOwnLinesAtTheTop) {
    // The `Attempt:` line in the text must not count: reading stops at `To:`, the first line that
    // is not the spool's, so one try is started, not two.
    const std::string claimed =
        "Attempt-Failed: 1 el módem respondió «ERROR»\nAttempt: 1 2026-12-15 10:00:00\n"
        "To: 5550100\n\nAttempt: not ours\n";
    const SpoolProgress progress = readSpoolProgress(claimed);
    EXPECT_EQ(progress.attemptsStarted, 1);
    EXPECT_EQ(progress.attemptsFailed, 1);
    EXPECT_EQ(progress.lastFailure, "el módem respondió «ERROR»");
    EXPECT_FALSE(progress.outcomeSent.has_value());
    // headerBytes is the offset where the dropped file begins, so cutting there gives back its
    // bytes unchanged.
    EXPECT_EQ(claimed.substr(progress.headerBytes), "To: 5550100\n\nAttempt: not ours\n");

    // outcomeSent has three states: true under `Sent:`, false under `Failed:`, and empty while
    // neither is there, as in the claimed file above.
    EXPECT_EQ(readSpoolProgress("Sent: x\nAttempt: 1 x\nTo: 1\n\nx").outcomeSent, true);
    EXPECT_EQ(readSpoolProgress("Failed: x\nReason: y\nTo: 1\n\nx").outcomeSent, false);
    EXPECT_EQ(readSpoolProgress("To: 1\n\nx").headerBytes, 0u);
}

}  // namespace
}  // namespace quorvin
