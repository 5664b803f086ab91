// The signal over the last 24 hours: once a second the station hands in the
// level shown (dBm, when known) and the lamp's colour; they are kept per
// minute (the weakest and the strongest level, and the worst colour of that
// minute), with the times the link was lost (the lamp turning red). It is kept
// across restarts in a small text file, rewritten whole once a minute:
//   QUORVIN-SENAL 1
//   M <minute since 1970, UTC> <weakest dBm or -> <strongest dBm or -> <R|Y|L>
//   P <second since 1970, UTC>          (a link loss)
// At most 1,440 minutes and 1,440 losses are kept, so the file stays under
// about 60 KB whatever happens.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "modem/link_lamp.h"

namespace quorvin {

// The level the signal display shows, in dBm: "-71" is -71, "-51 o >" -51,
// "-113 o <" -113; "Sin señal" and "?" (not known) give nullopt.
std::optional<int> dbmOfSignalCaption(std::string_view caption);

struct SignalMinute {
    std::int64_t minute = 0;  // minutes since 1970-01-01 00:00 UTC
    std::optional<int> weakest;
    std::optional<int> strongest;
    Lamp worst = Lamp::Lime;  // red is worse than yellow, yellow than lime
    friend bool operator==(const SignalMinute&, const SignalMinute&) = default;
};

// The minute as the plot's tooltip shows it, in local time:
// "14:03  -75 a -71 dBm, verde", "14:04  sin señal, rojo".
QString signalMinuteText(const SignalMinute& minute);

class SignalHistory {
public:
    static constexpr int kMinutes = 24 * 60;
    static constexpr std::size_t kMaxLosses = kMinutes;

    // One sample at `now`. Returns true when it began a new minute: the
    // minute before is complete and the file is due to be written.
    bool sample(const QDateTime& now, std::optional<int> dbm, Lamp lamp);

    // The minutes kept, oldest first; minutes without samples (the program
    // was not running) are absent.
    const std::deque<SignalMinute>& minutes() const { return minutes_; }
    // Link losses kept, in seconds since 1970 UTC, oldest first.
    const std::deque<std::int64_t>& losses() const { return losses_; }
    // The minute holding `time`, when it has samples.
    std::optional<SignalMinute> at(const QDateTime& time) const;

    // The file's text, and reading it back: lines that cannot be read, and
    // minutes outside the 24 hours before `now` (a clock set back or a file
    // from long ago), are left out. Replaces what is kept.
    std::string text() const;
    void readText(std::string_view text, const QDateTime& now);
    // An empty history when the file is missing; when it cannot be read (not
    // a regular file, too large) an empty one too, and the line that says why.
    QString load(const QString& path, const QDateTime& now);
    bool save(const QString& path, QString* error = nullptr) const;

private:
    void forgetBefore(std::int64_t firstMinute);

    std::deque<SignalMinute> minutes_;
    std::deque<std::int64_t> losses_;
    std::optional<Lamp> lastLamp_;  // of the last sample since this program started
};

}  // namespace quorvin
