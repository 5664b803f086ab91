#include "platform/growing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace quorvin {
namespace {

FileStamp stampFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Why a path that exists is not a file we read or write.
QString notARegularFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("es una carpeta, no un archivo");
    if (S_ISFIFO(mode)) return QStringLiteral("es una tubería (FIFO), no un archivo");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("es un dispositivo, no un archivo");
    if (S_ISSOCK(mode)) return QStringLiteral("es un socket, no un archivo");
    return QStringLiteral("no es un archivo normal");
}

// Closes the descriptor when the scope ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until end of file; false with errno set on a read error.
bool readToEnd(int fd, std::string& bytes, std::size_t expected) {
    // Room to grow: the first appends after a load would otherwise copy the
    // whole log into a bigger buffer. Pages not written to are not resident.
    bytes.reserve(expected + expected / 8 + 65536);
    bytes.resize(expected);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew since fstat
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return true;
}

}  // namespace

bool writeAt(int fd, std::string_view bytes, std::int64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool stampAt(const QString& path, FileStamp& stamp) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp = stampFrom(st);
    return true;
}

bool stampOf(int fd, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    stamp = stampFrom(st);
    return true;
}

ReadOutcome readWholeFile(const QString& path, std::string& bytes, FileStamp& stamp, QString& error) {
    bytes.clear();
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        // ENOTDIR: a folder on the way is a file, so nothing can be there.
        if (errno == ENOENT || errno == ENOTDIR) return ReadOutcome::Missing;
        error = systemError(errno);
        return ReadOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notARegularFile(st.st_mode);
        return ReadOutcome::Failed;
    }
    // Non-blocking: should a FIFO take the file's place after the check, the
    // open and the reads still return at once.
    const Fd file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        error = systemError(errno);
        return ReadOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notARegularFile(st.st_mode);
        return ReadOutcome::Failed;
    }
    if (!readToEnd(file.fd, bytes, static_cast<std::size_t>(st.st_size))) {
        error = systemError(errno);
        bytes.clear();
        return ReadOutcome::Failed;
    }
    stampOf(file.fd, stamp);
    stamp.size = static_cast<std::int64_t>(bytes.size());  // what we hold, should the file have grown
    return ReadOutcome::Read;
}

AppendOutcome appendDurably(const QString& path, FileStamp& stamp, std::string_view bytes, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    // Only a regular file that is still ours is opened at all.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || stampFrom(st) != stamp)
        return AppendOutcome::Stale;
    const Fd file{::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = systemError(errno);
        return AppendOutcome::Failed;
    }
    FileStamp opened;
    if (!stampOf(file.fd, opened) || opened != stamp) return AppendOutcome::Stale;
    if (bytes.empty()) return AppendOutcome::Appended;

    const auto before = static_cast<off_t>(stamp.size);
    if (writeAt(file.fd, bytes, before) && ::fdatasync(file.fd) == 0) {
        stampOf(file.fd, stamp);
        return AppendOutcome::Appended;
    }
    error = systemError(errno);
    // Whatever part of the bytes reached the file goes again; a truncation to
    // the same length is harmless.
    if (::ftruncate(file.fd, before) == 0) {
        ::fdatasync(file.fd);
        FileStamp now;
        if (stampOf(file.fd, now) && now.size == stamp.size) stamp = now;
    }
    return AppendOutcome::Failed;
}

}  // namespace quorvin
