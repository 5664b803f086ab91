#include "fleet/received_backlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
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

}  // namespace

std::string backlogLine(const FleetMessage& m) {
    // Base64 keeps line ends and any byte of the body out of the layout.
    return m.key + ' ' + std::to_string(m.receivedMs) + ' ' + encoded(m.sender) + ' ' + encoded(m.stamp) +
           ' ' + encoded(m.body) + '\n';
}

bool parseBacklogLine(std::string_view line, FleetMessage& m) {
    std::string_view fields[5];
    for (int i = 0; i < 5; ++i) {
        const std::size_t space = line.find(' ');
        if ((i < 4) == (space == std::string_view::npos)) return false;
        fields[i] = line.substr(0, space);
        line = i < 4 ? line.substr(space + 1) : std::string_view{};
    }
    if (fields[0].size() != 36 || fields[1].empty() ||
        fields[1].find_first_not_of("0123456789") != std::string_view::npos || fields[1].size() > 18)
        return false;
    m.key = std::string(fields[0]);
    m.receivedMs = std::stoll(std::string(fields[1]));
    return decoded(fields[2], m.sender) && decoded(fields[3], m.stamp) && decoded(fields[4], m.body);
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
        FleetMessage m;
        if (parseBacklogLine(std::string_view(bytes).substr(start, end - start), m))
            waiting_.push_back(std::move(m));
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
    return true;
}

void ReceivedBacklog::delivered(std::size_t count) {
    count = std::min(count, waiting_.size());
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    if (waiting_.empty() && fd_ >= 0) {
        // The database has them all; should this fail the lines stay and
        // are sent again later, adding nothing.
        if (::ftruncate(fd_, 0) == 0) (void)!::fdatasync(fd_);
    }
}

}  // namespace quorvin
