/*
 * Each line handed to TrafficRecord::add is kept in memory as it came, for the screen, and then
 * appended to a text file named after its day. In the file, a sent line that begins with one of
 * the listed commands has its parameters replaced by asterisks. Before writing, add asks openDay
 * for the day's file; a change of day closes the old descriptor, opens the new file and deletes
 * the files past their keeping time. The first failure to write is returned as a message for the
 * operator, and further ones stay quiet until a write succeeds.
 */
#include "inbox/traffic_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {
namespace {

constexpr const char* kTrafficSection = "TRAFFIC";
constexpr std::string_view kSentPrefix = "TX: ";
// Commands whose parameters carry a password.
constexpr std::string_view kSecretCommands[] = {"AT+CPIN=", "AT+CPIN2=", "AT+CPWD=", "AT+CLCK="};
constexpr std::string_view kHidden = "***";

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCaseCp1252(text.substr(0, prefix.size()), prefix);
}

// Writes all of `bytes`, going on after a short write.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

TrafficRecordSettings trafficRecordSettingsFromStore(const QString& programFolder) {
    TrafficRecordSettings settings;
    // A path is bytes in the file system's own encoding, not Windows-1252.
    settings.folder =
        QFile::decodeName(QByteArray::fromStdString(AppRegReadString(kTrafficSection, "Folder")));
    if (settings.folder.isEmpty()) settings.folder = programFolder;
    // A stored number of zero or less leaves the default of the settings struct in place, here and
    // for the screen lines.
    const int days = AppRegReadDword(kTrafficSection, "KeepDays");
    if (days > 0) settings.keepDays = days;
    const int lines = AppRegReadDword(kTrafficSection, "ScreenLines");
    if (lines > 0) settings.screenLines = lines;
    return settings;
}

QString trafficTime(const QDateTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

// Only the first line of a text with several lines gets the time here, while add stamps each of
// them in the file.
QString shownTrafficLine(const TrafficLine& line) {
    return trafficTime(line.time) + QLatin1Char(' ') + shownTrafficText(line.text);
}

QString shownTrafficText(std::string_view text) {
    return visibleLines(fromCp1252Visible(text)).join(QLatin1Char('\n'));
}

std::string recordedTrafficText(std::string_view text) {
    if (!text.starts_with(kSentPrefix)) return std::string(text);
    const std::string_view command = trimControl(text.substr(kSentPrefix.size()));
    // The '=' is part of each name, so a query such as "AT+CPIN?" is recorded whole and
    // "AT+CPIN2=" is not taken for "AT+CPIN=".
    for (const std::string_view secret : kSecretCommands) {
        if (!startsWithIgnoreCase(command, secret)) continue;
        // The difference of the two pointers is the command's offset in `text`, so trimControl has
        // to return a view into the same bytes. For "TX: AT+CPIN=1234" the offset is 4 and the
        // name has 8 characters: the first 12 are kept, giving "TX: AT+CPIN=***".
        const std::size_t keep = static_cast<std::size_t>(command.data() - text.data()) + secret.size();
        return std::string(text.substr(0, keep)) + std::string(kHidden);
    }
    return std::string(text);
}

// removeOldFiles recognises files by this very pattern, so a change of name here has to be made
// there too.
QString trafficFileName(const QDate& day) {
    return QStringLiteral("trafico-%1.log").arg(day.toString(QStringLiteral("yyyyMMdd")));
}

void TrafficLines::add(TrafficLine line) {
    lines_.push_back(std::move(line));
    while (lines_.size() > capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
}

TrafficRecord::TrafficRecord(TrafficRecordSettings settings)
    : settings_(std::move(settings)), lines_(static_cast<std::size_t>(std::max(settings_.screenLines, 1))) {
    if (settings_.keepDays <= 0) settings_.keepDays = kDefaultTrafficKeepDays;
}

TrafficRecord::~TrafficRecord() { closeDay(); }

QString TrafficRecord::dayFilePath(const QDate& day) const {
    return QDir(settings_.folder).filePath(trafficFileName(day));
}

std::optional<QString> TrafficRecord::add(const QDateTime& now, std::string_view line, std::uint32_t colour) {
    lines_.add({now, std::string(line), colour});

    // One file line per line of the text, each with the time; characters
    // Windows-1252 lacks as themselves, control characters by name.
    const QByteArray stamp = trafficTime(now).toUtf8() + ' ';
    QByteArray bytes;
    for (const QString& part : visibleLines(fromCp1252Visible(recordedTrafficText(line))))
        bytes += stamp + part.toUtf8() + '\n';

    QString error;
    // openDay fills `error` when it fails, and writeAll then does not run. An empty `error` after
    // a failure therefore means that the write failed, and errno holds the reason.
    const bool written =
        openDay(now.date(), &error) && writeAll(fd_, std::string_view(bytes.constData(), bytes.size()));
    if (written) {
        failureShown_ = false;
        return std::nullopt;
    }
    if (error.isEmpty()) error = QString::fromLocal8Bit(std::strerror(errno));
    if (failureShown_) return std::nullopt;
    failureShown_ = true;
    return QStringLiteral("No se puede escribir el registro de tráfico %1: %2")
        .arg(QDir::toNativeSeparators(dayFilePath(now.date())), error);
}

bool TrafficRecord::openDay(const QDate& day, QString* error) {
    if (fd_ >= 0 && day == day_) return true;
    // From here until the new file is open fd_ is -1, so after a failure the next line added tries
    // the folder and the file again.
    closeDay();
    if (!QDir().mkpath(settings_.folder)) {
        *error = QStringLiteral("no se puede crear la carpeta");
        return false;
    }
    const QByteArray path = QFile::encodeName(dayFilePath(day));
    fd_ = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    day_ = day;
    // Old files are looked for only when a file has just been opened, not at each line.
    removeOldFiles(day);
    return true;
}

void TrafficRecord::closeDay() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TrafficRecord::removeOldFiles(const QDate& today) const {
    static const QRegularExpression kDayFile(QStringLiteral("^trafico-(\\d{8})\\.log$"));
    // Today counts as one of the days kept: with keepDays at 7 the first day kept is six days ago,
    // and with 1 only today's file stays.
    const QDate firstKept = today.addDays(1 - settings_.keepDays);
    QDir folder(settings_.folder);
    for (const QString& name : folder.entryList({QStringLiteral("trafico-*.log")}, QDir::Files)) {
        const QRegularExpressionMatch match = kDayFile.match(name);
        // The wildcard above also lets through names without exactly eight digits; those are left
        // alone, as are digits that form no valid date.
        if (!match.hasMatch()) continue;
        const QDate day = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
        if (day.isValid() && day < firstKept) folder.remove(name);
    }
}

}  // namespace quorvin
