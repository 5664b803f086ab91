/*
 * Samples of level and lamp are gathered into one record per minute, and a turn to red is noted as
 * a loss with its second. sample adds to the newest minute or begins another, then drops what is
 * older than the window; text and readText turn the same data into lines and back, and load and
 * save tie them to a file. Minutes stay in strictly rising order, which the binary search in at
 * depends on, so both sample and readText guard that order. A minute has both levels or neither.
 */
#include "journal/signal_history.h"

#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/growing_file.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kFileHeader = "QUORVIN-SENAL 1";
constexpr std::int64_t kSecondsPerMinute = 60;
// A history file larger than this is not ours.
constexpr qint64 kMaxFileBytes = 1 << 20;

int severity(Lamp lamp) {
    switch (lamp) {
        case Lamp::Lime:
            return 0;
        case Lamp::Yellow:
            return 1;
        case Lamp::Red:
            return 2;
    }
    // Reached only by a value outside the enum, which then counts as the worst.
    return 2;
}

// lampOfLetter reads these letters back, so the two have to change together.
char lampLetter(Lamp lamp) { return lamp == Lamp::Red ? 'R' : lamp == Lamp::Yellow ? 'Y' : 'L'; }

std::optional<Lamp> lampOfLetter(std::string_view letter) {
    if (letter == "R") return Lamp::Red;
    if (letter == "Y") return Lamp::Yellow;
    if (letter == "L") return Lamp::Lime;
    return std::nullopt;
}

QString lampName(Lamp lamp) {
    switch (lamp) {
        case Lamp::Lime:
            return QStringLiteral("verde");
        case Lamp::Yellow:
            return QStringLiteral("amarillo");
        case Lamp::Red:
            return QStringLiteral("rojo");
    }
    return {};
}

std::optional<std::int64_t> readNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "12x", an empty text and a value too large for 64 bits
    // all give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string levelText(const std::optional<int>& dbm) { return dbm ? std::to_string(*dbm) : std::string("-"); }

// "-" is a level not known; anything else must be a number of dBm.
bool readLevel(std::string_view text, std::optional<int>& level) {
    // `level` is left untouched here, so the caller has to pass one that is still empty.
    if (text == "-") return true;
    const std::optional<std::int64_t> value = readNumber(text);
    if (!value || *value < -200 || *value > 0) return false;
    level = static_cast<int>(*value);
    return true;
}

// Runs of blanks count as one separator. The words are views into `line` and last only as long as
// its bytes.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = line.find(' ');
        out.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return out;
}

// Seconds are cut off by the division: second 125 belongs to minute 2.
std::int64_t minuteOf(const QDateTime& time) { return time.toSecsSinceEpoch() / kSecondsPerMinute; }

}  // namespace

std::optional<int> dbmOfSignalCaption(std::string_view caption) {
    if (caption.size() < 2 || caption[0] != '-' || caption[1] < '0' || caption[1] > '9') return std::nullopt;
    return readDecimal(caption);
}

QString signalMinuteText(const SignalMinute& minute) {
    const QString time = QDateTime::fromSecsSinceEpoch(minute.minute * kSecondsPerMinute)
                             .toLocalTime()
                             .toString(QStringLiteral("HH:mm"));
    QString level;
    // Testing `weakest` alone is enough, because sample sets both levels together and readText
    // refuses a minute with just one.
    if (!minute.weakest)
        level = QStringLiteral("sin señal");
    else if (*minute.weakest == *minute.strongest)
        level = QStringLiteral("%1 dBm").arg(*minute.weakest);
    else
        level = QStringLiteral("%1 a %2 dBm").arg(*minute.weakest).arg(*minute.strongest);
    return QStringLiteral("%1  %2, %3").arg(time, level, lampName(minute.worst));
}

bool SignalHistory::sample(const QDateTime& now, std::optional<int> dbm, Lamp lamp) {
    const std::int64_t minute = minuteOf(now);
    // Only the change to red counts: lime, red, red, yellow, red gives two losses. The first
    // sample after a start or a load has no lamp before it, so a red one adds none.
    if (lamp == Lamp::Red && lastLamp_ && *lastLamp_ != Lamp::Red) {
        losses_.push_back(now.toSecsSinceEpoch());
        if (losses_.size() > kMaxLosses) losses_.pop_front();
    }
    lastLamp_ = lamp;
    // A clock set back: the minutes after it are no history of ours.
    while (!minutes_.empty() && minutes_.back().minute > minute) minutes_.pop_back();
    // After the step above the last minute kept is this one or an earlier one, so adding at the
    // end keeps the order.
    const bool newMinute = minutes_.empty() || minutes_.back().minute < minute;
    if (newMinute) minutes_.push_back({minute, std::nullopt, std::nullopt, lamp});
    SignalMinute& last = minutes_.back();
    // An unknown level changes nothing, and a minute that never gets a known one keeps both empty.
    // Samples of -73, -75 and -71 leave -75 as the weakest and -71 as the strongest.
    if (dbm) {
        last.weakest = last.weakest ? std::min(*last.weakest, *dbm) : *dbm;
        last.strongest = last.strongest ? std::max(*last.strongest, *dbm) : *dbm;
    }
    if (severity(lamp) > severity(last.worst)) last.worst = lamp;
    // The current minute is part of the window: at minute 2000 the first one kept is 561, which
    // makes 1,440.
    forgetBefore(minute - kMinutes + 1);
    return newMinute;
}

void SignalHistory::forgetBefore(std::int64_t firstMinute) {
    while (!minutes_.empty() && minutes_.front().minute < firstMinute) minutes_.pop_front();
    while (!losses_.empty() && losses_.front() < firstMinute * kSecondsPerMinute) losses_.pop_front();
}

std::optional<SignalMinute> SignalHistory::at(const QDateTime& time) const {
    const std::int64_t minute = minuteOf(time);
    const auto it =
        std::lower_bound(minutes_.begin(), minutes_.end(), minute,
                         [](const SignalMinute& m, std::int64_t value) { return m.minute < value; });
    // lower_bound gives the first minute not before the one asked for, which is a later one when
    // that minute has no samples.
    if (it == minutes_.end() || it->minute != minute) return std::nullopt;
    return *it;
}

std::string SignalHistory::text() const {
    std::string out(kFileHeader);
    out += '\n';
    for (const SignalMinute& m : minutes_) {
        // Five words in this order, as readText expects them: "M 100 -75 -71 L".
        out += "M " + std::to_string(m.minute) + ' ' + levelText(m.weakest) + ' ' + levelText(m.strongest) +
               ' ' + lampLetter(m.worst) + '\n';
    }
    for (const std::int64_t loss : losses_) out += "P " + std::to_string(loss) + '\n';
    return out;
}

void SignalHistory::readText(std::string_view text, const QDateTime& now) {
    minutes_.clear();
    losses_.clear();
    lastLamp_.reset();
    // An empty text stops here with everything cleared, which is how load empties the history
    // after a failed read.
    if (!text.starts_with(kFileHeader)) return;
    const std::int64_t last = minuteOf(now);
    const std::int64_t first = last - kMinutes + 1;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::vector<std::string_view> w = words(text.substr(0, lf));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // The header line passes through this loop too; it has two words but does not begin with
        // "P", so it is skipped like other unknown lines.
        if (w.size() == 5 && w[0] == "M") {
            SignalMinute m;
            const std::optional<std::int64_t> minute = readNumber(w[1]);
            const std::optional<Lamp> lamp = lampOfLetter(w[4]);
            if (!minute || !lamp || !readLevel(w[2], m.weakest) || !readLevel(w[3], m.strongest)) continue;
            // Two empty levels compare as equal and pass, while a single one or a weakest above
            // the strongest drops the line.
            if (m.weakest.has_value() != m.strongest.has_value() || m.weakest > m.strongest) continue;
            if (*minute < first || *minute > last) continue;
            // A repeated or earlier minute is dropped, so the first line read for a minute wins.
            if (!minutes_.empty() && minutes_.back().minute >= *minute) continue;
            m.minute = *minute;
            m.worst = *lamp;
            minutes_.push_back(m);
        } else if (w.size() == 2 && w[0] == "P") {
            const std::optional<std::int64_t> second = readNumber(w[1]);
            // The whole current minute is allowed: if it is minute 100, seconds up to 6059 pass.
            if (!second || *second < first * kSecondsPerMinute || *second >= (last + 1) * kSecondsPerMinute)
                continue;
            // Unlike minutes, equal seconds are accepted; only a step back is dropped.
            if (!losses_.empty() && losses_.back() > *second) continue;
            losses_.push_back(*second);
            if (losses_.size() > kMaxLosses) losses_.pop_front();
        }
    }
}

QString SignalHistory::load(const QString& path, const QDateTime& now) {
    std::string text;
    FileStamp stamp;
    QString error;
    // Never opened unless a regular file: a FIFO would block the start.
    if (readWholeFile(path, text, stamp, error, kMaxFileBytes) == ReadOutcome::Failed) {
        readText({}, now);
        return notReadLine(path, error);
    }
    readText(text, now);
    return {};
}

bool SignalHistory::save(const QString& path, QString* error) const {
    return writeFileAtomically(path, text(), error);
}

}  // namespace quorvin
