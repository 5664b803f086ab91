// The fleet's settings: a connection string with a password is refused (and
// the refusal never repeats the string); the station's name is checked; the
// queue of received messages survives a cut line.
#include "fleet/fleet_settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "fleet/received_backlog.h"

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
