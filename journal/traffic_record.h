// The traffic log, kept: every line gets the time it was added, the on-screen
// log holds the newest lines only (so memory stays flat however long the
// program runs), and the same lines go, as they happen, to one UTF-8 file per
// day, trafico-YYYYMMDD.log, in a folder of the settings; the files of days
// older than the days kept are removed. A file line is the time, a blank and
// the line:
//   03:14:07 RX: +CMTI: "SM",3
// A line holding line breaks becomes several file lines, each with the time.
// The file, the screen and the service's output show a line alike (see
// visibleLines): a character Windows-1252 lacks, kept in its "<U+2192>" form
// in the Windows-1252 line, as itself ("→"); a control character by its
// name, Ctrl-Z as "<SUB>".
// The time comes in with every line, so tests drive the days with their own
// clock.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

constexpr int kDefaultTrafficKeepDays = 90;
constexpr int kDefaultTrafficScreenLines = 10000;

struct TrafficRecordSettings {
    QString folder;  // where the day files go
    int keepDays = kDefaultTrafficKeepDays;
    int screenLines = kDefaultTrafficScreenLines;
};

// The settings file's TRAFFIC section: "Folder" (a path; empty or absent is
// `programFolder`, beside rxsms.dat), "KeepDays" and "ScreenLines" (dwords;
// absent or 0 give 90 and 10,000).
TrafficRecordSettings trafficRecordSettingsFromStore(const QString& programFolder);

struct TrafficLine {
    QDateTime time;
    std::string text;      // Windows-1252 bytes, as the log was given them
    std::uint32_t colour;  // 0xRRGGBB, as the screen shows it
};

// The line as the on-screen log shows it: "hh:mm:ss " and the text.
QString shownTrafficLine(const TrafficLine& line);
// A traffic-log text (Windows-1252) as shown: its lines (see visibleLines)
// joined by line feeds.
QString shownTrafficText(std::string_view text);
// The time as it starts a line: "hh:mm:ss".
QString trafficTime(const QDateTime& time);

// The text as the day file keeps it. The parameters of a command that
// carries a PIN or a password (+CPIN, +CPIN2, +CPWD, +CLCK, +CACM, +CAMM,
// +CPUC), in a line we sent or in a modem's echo of one, are written as
// "***", however the command line joins or spaces them: the screen shows
// what was typed, a file kept for months must not.
std::string recordedTrafficText(std::string_view text);

// The name of the day file of `day`: trafico-YYYYMMDD.log.
QString trafficFileName(const QDate& day);

// The newest lines, at most `capacity`; older ones are dropped from the front.
class TrafficLines {
public:
    explicit TrafficLines(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
    void add(TrafficLine line);
    void clear() { lines_.clear(); }
    std::size_t size() const { return lines_.size(); }
    std::size_t capacity() const { return capacity_; }
    const TrafficLine& operator[](std::size_t i) const { return lines_[i]; }
    const TrafficLine& back() const { return lines_.back(); }
    // Lines dropped from the front since the start.
    std::uint64_t dropped() const { return dropped_; }

private:
    std::size_t capacity_;
    std::deque<TrafficLine> lines_;
    std::uint64_t dropped_ = 0;
};

class TrafficRecord {
public:
    explicit TrafficRecord(TrafficRecordSettings settings);
    ~TrafficRecord();
    TrafficRecord(const TrafficRecord&) = delete;
    TrafficRecord& operator=(const TrafficRecord&) = delete;

    // Adds a line at `now`: kept for the screen and appended to the day file
    // of `now`'s date. The first line of a new day opens its file and removes
    // the files of days no longer kept. When the file cannot be written, the
    // line stays on screen and the reason is returned, in Spanish, once until
    // a write succeeds again.
    std::optional<QString> add(const QDateTime& now, std::string_view line, std::uint32_t colour);

    // "Borrar Log": the screen's lines go; the files keep them.
    void clearScreen() { lines_.clear(); }
    const TrafficLines& lines() const { return lines_; }
    const TrafficRecordSettings& settings() const { return settings_; }
    QString dayFilePath(const QDate& day) const;

    // Removes the day files of days before the days kept, counted back from
    // `today` (today's is one of them). Other files are never touched.
    void removeOldFiles(const QDate& today) const;

private:
    bool openDay(const QDate& day, QString* error);
    void closeDay();

    TrafficRecordSettings settings_;
    TrafficLines lines_;
    int fd_ = -1;
    QDate day_;  // the day whose file fd_ has open
    bool failureShown_ = false;
};

}  // namespace quorvin
