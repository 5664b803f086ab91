// Finding messages in the received log (case and accents ignored, sender or
// text) and handing them over as CSV.
#include "inbox/sms_search.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "inbox/sms_export.h"
#include "inbox/sms_log.h"

using namespace quorvin;

namespace {

using Found = std::vector<std::uint32_t>;

TEST(SmsSearchFold, LettersLoseCaseAndAccents) {
    const struct {
        std::string_view cp1252, folded;
    } cases[] = {
        {"ALARMA Puerta 2", "alarma puerta 2"},
        {"BATER\xCD"
         "A",
         "bateria"},
        {"\xC0\xC1\xC2\xC3\xC4\xC5\xE0\xE1\xE2\xE3\xE4\xE5", "aaaaaaaaaaaa"},
        {"\xC7\xE7\xD1\xF1\xC9\xE8\xCD\xEC\xD3\xF6\xD8\xF8\xDA\xFC\xDD\xFF\x9F", "ccnneeiioooouuyyy"},
        {"\xC6\xE6\x8C\x9C\xDF", "aeaeoeoess"},
        {"\x8A\x9A\x8E\x9E", "sszz"},
        {"\xD7\xF7\x80\xBF\xA1", "\xD7\xF7\x80\xBF\xA1"},  // × ÷ € ¿ ¡ are no letters
    };
    for (const auto& c : cases) EXPECT_EQ(foldForSearch(c.cp1252), c.folded) << c.cp1252;
}

TEST(SmsSearchFold, WhatTheOperatorTypes) {
    EXPECT_EQ(foldQuery("Batería"), "bateria");
    EXPECT_EQ(foldQuery("SEÑAL"), "senal");
    EXPECT_EQ(foldQuery("Straße"), "strasse");
    EXPECT_EQ(foldQuery(QString::fromUtf8("e\xCC\x81")), "e") << "a combining accent";
    EXPECT_EQ(foldQuery("Łódź"), std::nullopt) << "Ł has no Windows-1252 form, with or without its stroke";
    EXPECT_EQ(foldQuery("ōsaka"), "osaka") << "an accent Windows-1252 lacks";
    EXPECT_EQ(foldQuery("→"), std::nullopt);
}

TEST(SmsSearchEntry, PartsOfAnEntry) {
    const struct {
        const char* why;
        std::string entry;
        std::string_view sender, stamp;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"one line",
         formatSmsEntry("+5491155550100", "26/12/15,08:12:40-12", "ALARMA"),
         "+5491155550100",
         "26/12/15,08:12:40-12",
         {"ALARMA"}},
        {"two lines", formatSmsEntry("+1", "s", "UNO\r\nDOS"), "+1", "s", {"UNO", "DOS"}},
        {"empty text", formatSmsEntry("", "", ""), "", "", {""}},
        {"a text line of the closing line's form",
         formatSmsEntry("+1", "s", "A\r\n========================================\r\nB"),
         "+1",
         "s",
         {"A", "========================================", "B"}},
        {"a sender holding \" [\"", formatSmsEntry("a [b", "s", "X"), "a [b", "s", {"X"}},
        {"no FROM line", "============= SMS RECIBIDO =============\r\nHOLA\r\n", "", "", {"HOLA"}},
        {"cut short",
         "============= SMS RECIBIDO =============\r\nSMS: FROM=+1 [s]\r\nHO\r\n",
         "+1",
         "s",
         {"HO"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const SmsEntryParts parts = parseSmsEntry(c.entry);
        EXPECT_EQ(parts.sender, c.sender);
        EXPECT_EQ(parts.stamp, c.stamp);
        EXPECT_EQ(parts.lines, c.lines);
    }
}

class SmsSearchTest : public ::testing::Test {
protected:
    void add(std::string_view sender, std::string_view body) {
        text_ += formatSmsEntry(sender, "26/12/15,08:12:40-12", body);
    }
    std::string text_;
    SmsSearch search_{text_};
};

TEST_F(SmsSearchTest, FindsBySenderOrTextIgnoringCaseAndAccents) {
    text_ = "a line before any entry: ALARMA\r\n";  // not an entry, never found
    add("+5491155550100", "ALARMA PUERTA\r\nSECTOR 2");
    add("+5491155550123",
        "BATER\xCD"
        "A BAJA");
    add("CENTRAL",
        "Corte de energ\xED"
        "a");
    add("+5493514440077", "ESTADO OK");
    search_.reset();
    ASSERT_EQ(search_.entryCount(), 4u);

    const struct {
        QString query;
        Found found;
    } cases[] = {
        {"", {0, 1, 2, 3}},    {"alarma", {0}},     {"bateria", {1}},
        {"ENERGÍA", {2}},      {"energia", {2}},    {"central", {2}},
        {"5550", {0, 1}},      {"+549", {0, 1, 3}}, {"sector 2", {0}},
        {"puerta sector", {}},  // lines are not joined
        {"0100alarma", {}},     // sender and text are not joined
        {"08:12", {}},          // the time stamp is not searched
        {"r", {0, 1, 2}},      {"→", {}},           {"xyz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search_.find(c.query), c.found) << c.query.toStdString();
}

TEST_F(SmsSearchTest, EntriesAddedAtTheEndAreFoundAsAfterAReset) {
    search_.reset();
    EXPECT_EQ(search_.entryCount(), 0u);
    add("+1", "UNO");
    search_.extend();
    add("+2", "DOS");
    add("+3", "TRES UNO");
    search_.extend();
    search_.extend();  // nothing new
    EXPECT_EQ(search_.find("uno"), (Found{0, 2}));
    EXPECT_EQ(search_.entryText(1), formatSmsEntry("+2", "26/12/15,08:12:40-12", "DOS"));

    SmsSearch fresh(text_);
    fresh.reset();
    ASSERT_EQ(fresh.entryCount(), search_.entryCount());
    for (std::size_t i = 0; i < fresh.entryCount(); ++i) EXPECT_EQ(fresh.entryText(i), search_.entryText(i));

    text_.clear();  // "Borrar SMS"
    search_.reset();
    EXPECT_EQ(search_.entryCount(), 0u);
    EXPECT_TRUE(search_.find("uno").empty());
}

// What the finder asks when messages arrive: only the entries from a given
// one on, a hit in an earlier entry left out.
TEST_F(SmsSearchTest, FindsFromAGivenEntryOn) {
    add("+1", "UNO");
    add("+2", "DOS UNO");
    add("+3", "TRES");
    add("+4", "CUATRO UNO");
    search_.reset();
    const struct {
        QString query;
        std::size_t from;
        Found found;
    } cases[] = {
        {"uno", 0, {0, 1, 3}}, {"uno", 1, {1, 3}}, {"uno", 2, {3}}, {"uno", 3, {3}}, {"uno", 4, {}},
        {"uno", 9, {}},        {"", 2, {2, 3}},    {"", 4, {}},     {"tres", 3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search_.find(c.query, c.from), c.found) << c.query.toStdString() << " from " << c.from;
}

TEST_F(SmsSearchTest, CsvHasOneRowPerMessageAndNoFormulas) {
    add("+5491155550100", "ALARMA \"PUERTA\"\r\nSECTOR 2, PLANTA BAJA");
    add("=HYPERLINK(\"http://x\")", "@SUM(A1)");
    add("CENTRAL",
        "-BATER\xCD"
        "A 5 \x80");
    search_.reset();
    EXPECT_EQ(
        smsCsv(search_, {0, 1, 2}),
        "\xEF\xBB\xBF"
        "\"Remitente\",\"Fecha\",\"Texto\"\r\n"
        "\"'+5491155550100\",\"26/12/15,08:12:40-12\",\"ALARMA \"\"PUERTA\"\"\nSECTOR 2, PLANTA BAJA\"\r\n"
        "\"'=HYPERLINK(\"\"http://x\"\")\",\"26/12/15,08:12:40-12\",\"'@SUM(A1)\"\r\n"
        "\"CENTRAL\",\"26/12/15,08:12:40-12\",\"'-BATERÍA 5 €\"\r\n");
    EXPECT_EQ(smsCsv(search_, search_.find("central")),
              "\xEF\xBB\xBF\"Remitente\",\"Fecha\",\"Texto\"\r\n"
              "\"CENTRAL\",\"26/12/15,08:12:40-12\",\"'-BATERÍA 5 €\"\r\n");
}

TEST(SmsCsvCell, Neutralised) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", "\"\""},       {"a,b", "\"a,b\""}, {"=1+1", "\"'=1+1\""}, {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},  {"@x", "\"'@x\""},  {"\tx", "\"'\tx\""},   {"\rx", "\"'\rx\""},
        {"a=b", "\"a=b\""}, {"'x", "\"'x\""},   {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(csvCell(c.in), c.out) << c.in;
}

TEST_F(SmsSearchTest, ExportWritesTheFileOrSaysWhy) {
    add("+1", "UNO");
    search_.reset();
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.csv");
    QString error;
    ASSERT_TRUE(exportSmsCsv(path, search_, {0}, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), smsCsv(search_, {0}));

    EXPECT_FALSE(exportSmsCsv(dir.filePath("no/such/folder/sms.csv"), search_, {0}, &error));
    EXPECT_TRUE(error.startsWith("No se pudo exportar a ")) << error.toStdString();
}

}  // namespace
