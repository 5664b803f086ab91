// The fleet's settings: a connection string with a password is refused (and
// the refusal never repeats the string); the station's name is checked; the
// queue of received messages survives a cut line.
#include "fleet/fleet_settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "fleet/log_tail.h"
#include "fleet/received_backlog.h"
#include "inbox/sms_log.h"

using namespace quorvin;

namespace {

struct ConnCase {
    const char* why;
    const char* database;
    bool usable;
};
const ConnCase kConnCases[] = {
    {"keywords", "host=db.example dbname=quorvin user=quorvin_estacion", true},
    {"a service from the service file", "service=quorvin", true},
    {"an address without password", "postgresql://quorvin_estacion@db.example/quorvin", true},
    {"password keyword", "host=db.example dbname=quorvin password=s3creto", false},
    {"quoted password", "host=db.example password='s3 creto'", false},
    {"password in the address", "postgresql://quorvin_estacion:s3creto@db.example/quorvin", false},
    {"password as an address parameter", "postgresql://db.example/quorvin?password=s3creto", false},
    {"not a connection string", "host=db.example dbname", false},
    {"unknown keyword", "hots=db.example", false},
};

TEST(FleetSettings, ConnectionStringsWithAPasswordOrUnreadableAreRefused) {
    for (const auto& c : kConnCases) {
        SCOPED_TRACE(c.why);
        const std::string problem = connectionStringProblem(c.database);
        EXPECT_EQ(problem.empty(), c.usable) << problem;
        EXPECT_EQ(problem.find("s3"), std::string::npos) << "the secret is repeated: " << problem;
    }
}

struct NameCase {
    const char* why;
    std::string name;
    bool usable;
};
const NameCase kNameCases[] = {
    {"plain", "planta-norte", true},
    {"accents", "Depósito Sur", true},
    {"blank", "   ", false},
    {"control character", "planta\nnorte", false},
    {"too long", std::string(kMaxStationName + 1, 'x'), false},
};

TEST(FleetSettings, StationNames) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(stationNameProblem(c.name).empty(), c.usable);
    }
}

TEST(ReceivedBacklog, LinesKeepEveryByteOfTheMessage) {
    const FleetMessage m{"0f8c6a5e-2b1d-4c3e-9a7b-123456789abc", 1766000000123, "+5491155550100",
                         "26/12/15,10:30:00-12", "Línea 1\r\nLínea 2 \x01 €"};
    const std::string line = backlogLine(m);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    FleetMessage back;
    ASSERT_TRUE(parseBacklogLine(std::string_view(line).substr(0, line.size() - 1), back));
    EXPECT_EQ(back, m);
    for (const char* bad : {"", "x 1 a b c", "0f8c6a5e-2b1d-4c3e-9a7b-123456789abc 12x YQ== YQ== YQ==",
                            "0f8c6a5e-2b1d-4c3e-9a7b-123456789abc 1 YQ== YQ==",
                            "0f8c6a5e-2b1d-4c3e-9a7b-123456789abc 1 Y! YQ== YQ=="})
        EXPECT_FALSE(parseBacklogLine(bad, back)) << bad;
    // With where its entry ends in the log; the mark line.
    FleetMessage placed = m;
    placed.logEnd = 1234567;
    const std::string placedLine = backlogLine(placed);
    ASSERT_TRUE(parseBacklogLine(std::string_view(placedLine).substr(0, placedLine.size() - 1), back));
    EXPECT_EQ(back, placed);
    for (const LogMark& mark : {LogMark{0, ""}, LogMark{98765, m.key}}) {
        const std::string line = markLine(mark);
        LogMark read;
        ASSERT_TRUE(parseMarkLine(std::string_view(line).substr(0, line.size() - 1), read)) << line;
        EXPECT_EQ(read, mark);
    }
    LogMark read;
    for (const char* bad : {"mark 0 0f8c6a5e-2b1d-4c3e-9a7b-123456789abc", "mark 5 -", "mark x -", "mark 0",
                            "mark 5 0f8c6a5e-2b1d-4c3e-9a7b-123456789abcd", "mark 0 - 1"})
        EXPECT_FALSE(parseMarkLine(bad, read)) << bad;
}

TEST(ReceivedBacklog, ALineCutByAKillIsDroppedAndDeliveredLinesEmptyTheFile) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/flota-recibidos.dat";
    const FleetMessage a{"00000000-0000-4000-8000-000000000001", 1, "a", "s", "uno"};
    const FleetMessage b{"00000000-0000-4000-8000-000000000002", 2, "b", "s", "dos"};
    {
        ReceivedBacklog backlog;
        ASSERT_EQ(backlog.open(path), "");
        std::string error;
        ASSERT_TRUE(backlog.add(a, error)) << error;
        ASSERT_TRUE(backlog.add(b, error)) << error;
    }
    // A kill in the middle of a third line.
    std::ofstream(path, std::ios::app) << backlogLine(a).substr(0, 20);
    ReceivedBacklog backlog;
    ASSERT_EQ(backlog.open(path), "");
    ASSERT_EQ(backlog.waiting().size(), 2u);
    EXPECT_EQ(backlog.waiting()[0], a);
    EXPECT_EQ(backlog.waiting()[1], b);
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), backlogLine(a) + backlogLine(b));
    backlog.delivered(1);
    EXPECT_EQ(std::filesystem::file_size(path), backlogLine(a).size() + backlogLine(b).size())
        << "the file is emptied only when every line is delivered";
    backlog.delivered(1);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

}  // namespace

namespace {

std::string entry(const std::string& n) { return formatSmsEntry("+" + n, "26/12/15,10:30:00-12", "m" + n); }

}  // namespace

TEST(LogTail, TheMarkIsFoundWhereItWasOrAfterTheLogChanged) {
    const std::string before = "texto suelto\r\n" + entry("1") + entry("2");
    const std::string text = before + entry("3");
    const LogMark mark = markAtEnd(before);
    ASSERT_EQ(mark.end, static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(mark.key, logEntryKey(mark.end, entry("2")));
    struct Case {
        const char* what;
        std::string text;
        std::int64_t found;
    } cases[] = {
        {"where it was", text, mark.end},
        {"an entry before it removed", entry("2") + entry("3"), static_cast<std::int64_t>(entry("2").size())},
        {"emptied, then a new entry", entry("4"), -1},
        {"cut before it", entry("1"), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(findMark(c.text, mark), c.found) << c.what;
    EXPECT_EQ(findMark(entry("9"), LogMark{}), 0);

    std::vector<std::string> after;
    forEachEntryAfter(text, mark.end, [&](const LogTailEntry& e) {
        after.push_back(std::string(e.sender));
        EXPECT_EQ(e.end, static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(e.key, logEntryKey(e.end, entry("3")));
        EXPECT_EQ(e.body, "m3");
    });
    EXPECT_EQ(after, std::vector<std::string>{"+3"});
    // A saved message's entry: the first after the cursor, else the last.
    const std::string twice = entry("5") + entry("5");
    EXPECT_EQ(findEntryEnd(twice, 1, entry("5")), static_cast<std::int64_t>(twice.size()));
    EXPECT_EQ(findEntryEnd(twice, 0, entry("5")), static_cast<std::int64_t>(entry("5").size()));
    EXPECT_EQ(findEntryEnd(entry("5"), 999, entry("5")), static_cast<std::int64_t>(entry("5").size()));
    EXPECT_EQ(findEntryEnd(entry("5"), 0, entry("6")), -1);
    EXPECT_EQ(markAtEnd(""), LogMark{});
}
