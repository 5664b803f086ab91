#include "fleet/received_backlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/growing_file.h"

namespace quorvin {

namespace {

std::string encoded(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

bool decoded(std::string_view field, std::string& out) {
    const auto result =
        QByteArray::fromBase64Encoding(QByteArray(field.data(), static_cast<qsizetype>(field.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return false;
    out = result.decoded.toStdString();
    return true;
}

std::string systemError() { return std::strerror(errno); }

// Splits `line` at single spaces into at most `most` fields; their count.
std::size_t split(std::string_view line, std::string_view* fields, std::size_t most) {
    std::size_t n = 0;
    while (n < most) {
        const std::size_t space = line.find(' ');
        fields[n++] = line.substr(0, space);
        if (space == std::string_view::npos) return n;
        line = line.substr(space + 1);
    }
    return most + 1;  // more than wanted
}

bool isNumber(std::string_view field) {
    return !field.empty() && field.size() <= 18 &&
           field.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isKey(std::string_view field) {
    if (field.size() != 36) return false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (field[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(field[i]))))
            return false;
    }
    return true;
}

}  // namespace

std::string backlogLine(const FleetMessage& m) {
    // Base64 keeps line ends and any byte of the body out of the layout.
    std::string line = m.key + ' ' + std::to_string(m.receivedMs) + ' ' + encoded(m.sender) + ' ' +
                       encoded(m.stamp) + ' ' + encoded(m.body);
    if (m.logEnd >= 0) line += ' ' + std::to_string(m.logEnd);
    return line + '\n';
}

bool parseBacklogLine(std::string_view line, FleetMessage& m) {
    // Five fields, or six with where the entry ends in the log.
    std::string_view fields[6];
    const std::size_t n = split(line, fields, 6);
    if (n < 5 || n > 6 || !isKey(fields[0]) || !isNumber(fields[1]) || (n == 6 && !isNumber(fields[5])))
        return false;
    m.key = std::string(fields[0]);
    m.receivedMs = std::stoll(std::string(fields[1]));
    m.logEnd = n == 6 ? std::stoll(std::string(fields[5])) : -1;
    return decoded(fields[2], m.sender) && decoded(fields[3], m.stamp) && decoded(fields[4], m.body);
}

std::string markLine(const LogMark& mark) {
    return "mark " + std::to_string(mark.end) + ' ' + (mark.key.empty() ? std::string("-") : mark.key) + '\n';
}

bool parseMarkLine(std::string_view line, LogMark& mark) {
    std::string_view fields[3];
    if (split(line, fields, 3) != 3 || fields[0] != "mark" || !isNumber(fields[1])) return false;
    const std::int64_t end = std::stoll(std::string(fields[1]));
    // The log's start has no key; any other place has one.
    if (end == 0 ? fields[2] != "-" : !isKey(fields[2])) return false;
    mark = {end, end == 0 ? std::string() : std::string(fields[2])};
    return true;
}

ReceivedBacklog::~ReceivedBacklog() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ReceivedBacklog::open(const std::string& path) {
    path_ = path;
    // Never a FIFO or a device: opened without blocking, then checked.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd_ < 0) return "no se puede abrir " + path + ": " + systemError();
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return path + " no es un archivo normal";
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return "no se puede leer " + path + ": " + (n < 0 ? systemError() : "se acortó al leerlo");
        got += static_cast<std::size_t>(n);
    }
    std::size_t start = 0, kept = 0;
    while (true) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) break;
        const std::string_view line = std::string_view(bytes).substr(start, end - start);
        FleetMessage m;
        LogMark mark;
        if (parseBacklogLine(line, m)) {
            if (m.logEnd >= 0) mark_ = LogMark{m.logEnd, m.key};
            waiting_.push_back(std::move(m));
        } else if (parseMarkLine(line, mark)) {
            mark_ = mark;
        }
        start = end + 1;
        kept = start;
    }
    // What a kill cut in the middle of a line was never queued.
    if (kept < bytes.size() && ::ftruncate(fd_, static_cast<off_t>(kept)) != 0)
        return "no se puede recortar " + path + ": " + systemError();
    return {};
}

bool ReceivedBacklog::add(const FleetMessage& message, std::string& error) {
    if (fd_ < 0) {
        error = "no hay archivo de espera de la flota";
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error = systemError();
        return false;
    }
    const std::string line = backlogLine(message);
    if (!writeAt(fd_, line, st.st_size) || ::fdatasync(fd_) != 0) {
        error = "no se puede escribir en " + path_ + ": " + systemError();
        // Never a partial line left behind.
        (void)!::ftruncate(fd_, st.st_size);
        return false;
    }
    waiting_.push_back(message);
    if (message.logEnd >= 0) mark_ = LogMark{message.logEnd, message.key};
    return true;
}

bool ReceivedBacklog::writeOnlyMark(std::string& error) {
    // A kill between the cut and the sync leaves an empty file, read as one
    // without a mark: the next start queues from the log's end, which is
    // where this mark points, as nothing was waiting.
    const std::string line = markLine(*mark_);
    if (::ftruncate(fd_, 0) != 0 || !writeAt(fd_, line, 0) || ::fdatasync(fd_) != 0) {
        error = "no se puede escribir en " + path_ + ": " + systemError();
        return false;
    }
    return true;
}

bool ReceivedBacklog::setMark(const LogMark& mark, std::string& error) {
    if (fd_ < 0 || !waiting_.empty()) {
        error = fd_ < 0 ? "no hay archivo de espera de la flota" : "hay mensajes en espera";
        return false;
    }
    mark_ = mark;
    return writeOnlyMark(error);
}

void ReceivedBacklog::delivered(std::size_t count) {
    count = std::min(count, waiting_.size());
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    if (waiting_.empty() && fd_ >= 0) {
        // The database has them all; should this fail the lines stay and
        // are sent again later, adding nothing.
        std::string ignored;
        if (mark_)
            (void)writeOnlyMark(ignored);
        else if (::ftruncate(fd_, 0) == 0)
            (void)!::fdatasync(fd_);
    }
}

}  // namespace quorvin
