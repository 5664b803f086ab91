// The signal over a day: per-minute levels and colours, link losses, the 24
// hours' bound, and the file that keeps it across restarts.
#include "journal/signal_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

using namespace quorvin;

namespace {

// A whole minute, so at(0) to at(59) fall in one minute of the history and at(60) opens the next.
// The tests below count on this.
const QDateTime kStart(QDate(2026, 12, 15), QTime(10, 0, 0));

QDateTime at(int seconds) { return kStart.addSecs(seconds); }

TEST(SignalCaption, LevelInDbm) {
    // The level is the number at the start of the caption, and what follows it is ignored. The
    // literal with \xF1 is split because the "a" after it would otherwise be read as another hex
    // digit.
    const struct {
        std::string_view caption;
        std::optional<int> dbm;
    } cases[] = {
        {"-71", -71},
        {"-51 o >", -51},
        {"-113 o <", -113},
        {"-123", -123},  // a negative rssi from a confused modem
        {"Sin se\xF1"
         "al",
         std::nullopt},
        {"?", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dbmOfSignalCaption(c.caption), c.dbm) << c.caption;
}

// sample() returns true when it opens a new minute and false when it adds to the current one. A
// sample without a level still counts for the colour: the one at 59 s turns the minute yellow and
// leaves -75 and -71 as they were.
TEST(SignalHistoryTest, AMinuteKeepsItsWeakestAndStrongestLevelAndItsWorstColour) {
    SignalHistory history;
    EXPECT_TRUE(history.sample(at(5), -71, Lamp::Lime)) << "a new minute";
    EXPECT_FALSE(history.sample(at(30), -75, Lamp::Lime));
    EXPECT_FALSE(history.sample(at(59), std::nullopt, Lamp::Yellow));
    EXPECT_TRUE(history.sample(at(60), std::nullopt, Lamp::Red));
    ASSERT_EQ(history.minutes().size(), 2u);
    // Lookup goes by minute and not by sample time: at(0) finds the minute whose first sample came
    // at 5 s.
    const SignalMinute first = *history.at(at(0));
    EXPECT_EQ(first.weakest, -75);
    EXPECT_EQ(first.strongest, -71);
    EXPECT_EQ(first.worst, Lamp::Yellow);
    EXPECT_EQ(signalMinuteText(first), "10:00  -75 a -71 dBm, amarillo");
    EXPECT_EQ(signalMinuteText(*history.at(at(61))), "10:01  sin señal, rojo");
    EXPECT_FALSE(history.at(at(120))) << "no samples then";
}

// A loss is a change to red from another colour, yellow included. Of the four red samples, the one
// at 0 s has no colour before it and the one at 4 s follows red, so 3 s and 6 s remain.
TEST(SignalHistoryTest, TheLampTurningRedIsALinkLoss) {
    SignalHistory history;
    history.sample(at(0), std::nullopt, Lamp::Red);  // red at the start: nothing was lost
    history.sample(at(1), std::nullopt, Lamp::Yellow);
    history.sample(at(2), -80, Lamp::Lime);
    history.sample(at(3), std::nullopt, Lamp::Red);
    history.sample(at(4), std::nullopt, Lamp::Red);
    history.sample(at(5), std::nullopt, Lamp::Yellow);
    history.sample(at(6), std::nullopt, Lamp::Red);
    EXPECT_EQ(history.losses(),
              (std::deque<std::int64_t>{at(3).toSecsSinceEpoch(), at(6).toSecsSinceEpoch()}));
}

TEST(SignalHistoryTest, KeepsTheLast24HoursAndStaysSmallWhateverTheLinkDoes) {
    // The loop makes 5760 samples over 2880 minutes, with an even sample lime and the odd one
    // after it red, which gives one loss a minute.
    SignalHistory history;
    // Two days, a sample every 30 s, the link lost every minute.
    for (int s = 0; s < 2 * 86400; s += 30)
        history.sample(at(s), -60 - (s / 30) % 40, (s / 30) % 2 ? Lamp::Red : Lamp::Lime);
    EXPECT_EQ(history.minutes().size(), 1440u);
    // The last sample, at 172770 s, is in minute 2879 from the start, so the oldest of the 1440
    // kept is minute 2879 - 1439 = 1440, which begins at 86400 s. The losses are held to the same
    // limit below, besides their own maximum.
    EXPECT_EQ(history.minutes().front().minute, at(2 * 86400 - 30).toSecsSinceEpoch() / 60 - 1439);
    EXPECT_LE(history.losses().size(), SignalHistory::kMaxLosses);
    EXPECT_GE(history.losses().front(), at(86400).toSecsSinceEpoch());
    // 60 KiB over 1440 minutes leaves about 42 bytes for each, losses included. A longer line
    // format may break this bound.
    EXPECT_LT(history.text().size(), 60u * 1024);
}

// The second sample is ten minutes before the first. Dropping the later minute keeps the list in
// time order, with the new sample at its end.
TEST(SignalHistoryTest, AClockSetBackDropsTheMinutesAfterIt) {
    SignalHistory history;
    history.sample(at(600), -70, Lamp::Lime);
    history.sample(at(0), -80, Lamp::Lime);
    ASSERT_EQ(history.minutes().size(), 1u);
    EXPECT_EQ(history.minutes().front().weakest, -80);
}

TEST(SignalHistoryTest, KeptAcrossARestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("senal.dat");
    SignalHistory before;
    before.sample(at(0), -71, Lamp::Lime);
    before.sample(at(60), std::nullopt, Lamp::Red);
    before.sample(at(120), -90, Lamp::Yellow);
    ASSERT_TRUE(before.save(path));

    SignalHistory after;
    // load() takes the current time because it drops what is older than 24 hours. Two hours on,
    // all three minutes stay; at 25 hours, further down, even the newest, from 120 s, is too old.
    after.load(path, at(2 * 3600));
    EXPECT_EQ(after.minutes(), before.minutes());
    EXPECT_EQ(after.losses(), before.losses());
    // The colour before the restart must not carry over. The last saved one is yellow, and yellow
    // to red would count as a second loss.
    after.sample(at(2 * 3600), std::nullopt, Lamp::Red);
    EXPECT_EQ(after.losses().size(), 1u) << "starting red after a restart loses nothing";

    SignalHistory nextDay;
    nextDay.load(path, at(25 * 3600));
    EXPECT_TRUE(nextDay.minutes().empty());
    EXPECT_TRUE(nextDay.losses().empty());

    SignalHistory missing;
    missing.load(dir.filePath("none"), at(0));
    EXPECT_TRUE(missing.minutes().empty());
}

// A FIFO (or a folder) where the history lives is neither opened for reading,
// which would block the start, nor replaced; each says why.
TEST(SignalHistoryTest, AFifoInItsPlaceIsToldAndNeverBlocks) {
    QTemporaryDir dir;
    const QString path = dir.filePath("senal.dat");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    SignalHistory history;
    const QString why = history.load(path, at(0));
    EXPECT_TRUE(why.contains(QStringLiteral("FIFO"))) << why.toStdString();
    EXPECT_TRUE(history.minutes().empty());
    history.sample(at(0), -71, Lamp::Lime);
    QString error;
    EXPECT_FALSE(history.save(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("FIFO"))) << error.toStdString();
    // The path is looked at again after save(), since a save that renames a new file over it would
    // succeed and remove the FIFO.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left in place";
}

TEST(SignalHistoryTest, LinesThatCannotBeReadAreLeftOut) {
    // The file counts time in whole minutes since the epoch. An M line holds that minute, the
    // weakest level, the strongest and a letter for the colour.
    const std::int64_t m = at(0).toSecsSinceEpoch() / 60;
    const std::string good = "M " + std::to_string(m) + " -75 -71 L\n";
    // Without the header the whole text is refused, but a bad line costs just itself: good lines
    // before it ("cut short") and after it ("garbage") still count. A minute given twice is kept
    // once.
    const struct {
        const char* why;
        std::string text;
        std::size_t minutes;
    } cases[] = {
        {"good", "QUORVIN-SENAL 1\n" + good, 1},
        {"no header", good, 0},
        {"unknown colour", "QUORVIN-SENAL 1\nM " + std::to_string(m) + " -75 -71 G\n", 0},
        {"level not a number", "QUORVIN-SENAL 1\nM " + std::to_string(m) + " x -71 L\n", 0},
        {"only one level", "QUORVIN-SENAL 1\nM " + std::to_string(m) + " - -71 L\n", 0},
        {"weakest above strongest", "QUORVIN-SENAL 1\nM " + std::to_string(m) + " -60 -71 L\n", 0},
        {"in the future", "QUORVIN-SENAL 1\nM " + std::to_string(m + 5) + " -75 -71 L\n", 0},
        {"twice", "QUORVIN-SENAL 1\n" + good + good, 1},
        {"cut short", "QUORVIN-SENAL 1\n" + good + "M " + std::to_string(m + 1), 1},
        {"garbage", "QUORVIN-SENAL 1\n\xFF\xFE\nM\nP x\n" + good, 1},
    };
    for (const auto& c : cases) {
        SignalHistory history;
        // The clock stands at 30 s into minute m, so m itself is accepted while m + 5 lies in the
        // future.
        history.readText(c.text, at(30));
        EXPECT_EQ(history.minutes().size(), c.minutes) << c.why;
    }
}

}  // namespace
