#include "journal/traffic_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/growing_file.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {
namespace {

constexpr const char* kTrafficSection = "TRAFFIC";
constexpr std::string_view kSentPrefix = "TX: ";
constexpr std::string_view kReceivedPrefix = "RX: ";
// Commands whose parameters carry a PIN or a password (3GPP TS 27.007): the
// SIM's PIN and PUK, PIN2, a changed password, a facility lock, and the
// call meter commands that ask for PIN2. As they appear in a command line,
// blanks left out and letters in capitals, up to their '='.
constexpr std::string_view kSecretCommands[] = {
    "+CPIN=", "+CPIN2=", "+CPWD=", "+CLCK=", "+CACM=", "+CAMM=", "+CPUC="};
constexpr std::string_view kHidden = "***";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A command line with every parameter of a secret command replaced by "***",
// whether the command comes first or after others ("ATE0;+CPIN=1234"), in
// any letter case and with blanks anywhere outside quotes ("AT+CPIN =
// 1234"), as modems read command lines (ITU-T V.250 5.2.1). The parameters
// end at the next ';' outside quotes, or at the end of the line.
std::string hideSecrets(std::string_view line) {
    // The line as the modem reads it, and where each of its bytes came from.
    std::string read;
    std::vector<std::size_t> from;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (!quoted && isBlank(line[i])) continue;
        read.push_back(quoted ? line[i] : upper(line[i]));
        from.push_back(i);
    }
    std::string kept;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < read.size(); ++at) {
        const auto secret =
            std::find_if(std::begin(kSecretCommands), std::end(kSecretCommands),
                         [&](std::string_view name) { return read.compare(at, name.size(), name) == 0; });
        if (secret == std::end(kSecretCommands)) continue;
        const std::size_t valueStart = from[at + secret->size() - 1] + 1;  // after the '='
        std::size_t valueEnd = valueStart;
        for (bool inQuotes = false; valueEnd < line.size() && (inQuotes || line[valueEnd] != ';'); ++valueEnd)
            if (line[valueEnd] == '"') inQuotes = !inQuotes;
        kept.append(line.substr(copied, valueStart - copied));
        kept.append(kHidden);
        copied = valueEnd;
        while (at + 1 < read.size() && from[at + 1] < valueEnd) ++at;
    }
    kept.append(line.substr(copied));
    return kept;
}

bool startsWithAt(std::string_view text) {
    return text.size() >= 2 && upper(text[0]) == 'A' && upper(text[1]) == 'T';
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
        QFile::decodeName(QByteArray::fromStdString(appRegReadString(kTrafficSection, "Folder")));
    if (settings.folder.isEmpty()) settings.folder = programFolder;
    const int days = appRegReadDword(kTrafficSection, "KeepDays");
    if (days > 0) settings.keepDays = days;
    const int lines = appRegReadDword(kTrafficSection, "ScreenLines");
    if (lines > 0) settings.screenLines = lines;
    return settings;
}

QString trafficTime(const QDateTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

QString shownTrafficLine(const TrafficLine& line) {
    return trafficTime(line.time) + QLatin1Char(' ') + shownTrafficText(line.text);
}

QString shownTrafficText(std::string_view text) {
    return visibleLines(fromCp1252Visible(text)).join(QLatin1Char('\n'));
}

std::string recordedTrafficText(std::string_view text) {
    // What we sent, and a modem's echo of it.
    if (text.starts_with(kSentPrefix) ||
        (text.starts_with(kReceivedPrefix) && startsWithAt(trimControl(text.substr(kReceivedPrefix.size())))))
        return hideSecrets(text);
    return std::string(text);
}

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
    closeDay();
    if (!QDir().mkpath(settings_.folder)) {
        *error = QStringLiteral("no se puede crear la carpeta");
        return false;
    }
    fd_ = openForAppend(dayFilePath(day), 0666, *error);
    if (fd_ < 0) return false;
    day_ = day;
    removeOldFiles(day);
    return true;
}

void TrafficRecord::closeDay() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TrafficRecord::removeOldFiles(const QDate& today) const {
    static const QRegularExpression kDayFile(QStringLiteral("^trafico-(\\d{8})\\.log$"));
    const QDate firstKept = today.addDays(1 - settings_.keepDays);
    QDir folder(settings_.folder);
    for (const QString& name : folder.entryList({QStringLiteral("trafico-*.log")}, QDir::Files)) {
        const QRegularExpressionMatch match = kDayFile.match(name);
        if (!match.hasMatch()) continue;
        const QDate day = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
        if (day.isValid() && day < firstKept) folder.remove(name);
    }
}

}  // namespace quorvin
