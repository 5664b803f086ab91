#include "platform/growing_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/system_error.h"

namespace quorvin {
namespace {

FileStamp stampFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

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

// From this size on, a buffer being read into is made resident beforehand.
constexpr std::size_t kPrefaultFrom = std::size_t{4} << 20;

// Makes the first `size` bytes of `bytes`'s buffer resident in one call, in
// huge pages where the system allows them: filled a 4 KiB page at a time, a
// read of a large file spends most of its time in page faults (several times
// the copy itself on a virtual machine). Only a hint; a system that refuses
// leaves the pages to be faulted in as they are written.
void makeResident(std::string& bytes, std::size_t size) {
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto from = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t hugeFrom = (from + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t hugeTo = (from + bytes.capacity()) & ~(kHugePage - 1);
    if (hugeTo > hugeFrom) ::madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
    const std::uintptr_t pagesFrom = (from + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t pagesTo = (from + size) & ~(kPage - 1);
    if (pagesTo > pagesFrom)
        ::madvise(reinterpret_cast<void*>(pagesFrom), pagesTo - pagesFrom, MADV_POPULATE_WRITE);
}

// Reads until end of file, or until one byte more than `maxBytes`; false with
// errno set on a read error.
bool readToEnd(int fd, std::string& bytes, std::size_t expected, std::size_t maxBytes) {
    // Room to grow: the first appends after a load would otherwise copy the
    // whole log into a bigger buffer. Pages not written to are not resident.
    bytes.reserve(expected + expected / 8 + 65536);
    if (expected >= kPrefaultFrom) makeResident(bytes, expected);
    bytes.resize(expected);
    std::size_t done = 0;
    for (;;) {
        if (done > maxBytes) break;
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

QString tooBig(std::int64_t size, std::size_t maxBytes) {
    return QStringLiteral("es demasiado grande (%1 bytes; se leen hasta %2)").arg(size).arg(maxBytes);
}

// Opens a regular file for reading: a stat() first, so that nothing else is
// ever opened for reading, then a non-blocking open (should a FIFO take the
// file's place in between, the open and the reads still return at once) and
// a check of what was opened.
ReadOutcome openRegular(const QByteArray& name, Fd& file, struct stat& st, QString& error) {
    if (::stat(name.constData(), &st) != 0) {
        // ENOTDIR: a folder on the way is a file, so nothing can be there.
        if (errno == ENOENT || errno == ENOTDIR) return ReadOutcome::Missing;
        error = systemErrorText(errno);
        return ReadOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notARegularFile(st.st_mode);
        return ReadOutcome::Failed;
    }
    file.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        error = systemErrorText(errno);
        return ReadOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notARegularFile(st.st_mode);
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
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

bool stampOf(int fd, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    stamp = stampFrom(st);
    return true;
}

bool stampAt(const QString& path, FileStamp& stamp) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    stamp = stampFrom(st);
    return true;
}

ReadOutcome readWholeFile(const QString& path, std::string& bytes, FileStamp& stamp, QString& error,
                          std::size_t maxBytes) {
    bytes.clear();
    Fd file{-1};
    struct stat st {};
    const ReadOutcome opened = openRegular(QFile::encodeName(path), file, st, error);
    if (opened != ReadOutcome::Read) return opened;
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = tooBig(st.st_size, maxBytes);
        return ReadOutcome::Failed;
    }
    if (!readToEnd(file.fd, bytes, static_cast<std::size_t>(st.st_size), maxBytes)) {
        error = systemErrorText(errno);
        bytes.clear();
        return ReadOutcome::Failed;
    }
    if (bytes.size() > maxBytes) {
        error = tooBig(static_cast<std::int64_t>(bytes.size()), maxBytes);
        bytes.clear();
        return ReadOutcome::Failed;
    }
    stampOf(file.fd, stamp);
    stamp.size = static_cast<std::int64_t>(bytes.size());  // what we hold, should the file have grown
    return ReadOutcome::Read;
}

QString notRegularAt(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return notARegularFile(st.st_mode);
}

int openForAppend(const QString& path, int mode, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    // Looked at first, so that a device is never opened at all.
    if (error = notRegularAt(path); !error.isEmpty()) return -1;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = systemErrorText(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notARegularFile(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

QString notReadLine(const QString& path, const QString& why) {
    return QStringLiteral("No se lee %1: %2.").arg(path, why);
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

ReadOutcome ReadableFile::open(const QString& path, QString& error) {
    Fd file{-1};
    struct stat st {};
    const ReadOutcome opened = openRegular(QFile::encodeName(path), file, st, error);
    if (opened != ReadOutcome::Read) return opened;
    if (fd_ >= 0) ::close(fd_);
    fd_ = file.fd;
    file.fd = -1;
    size_ = st.st_size;
    return ReadOutcome::Read;
}

long ReadableFile::read(char* buffer, std::size_t capacity) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

AppendOutcome appendDurably(const QString& path, FileStamp& stamp, std::string_view bytes, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    // Only a regular file that is still ours is opened at all.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || stampFrom(st) != stamp)
        return AppendOutcome::Stale;
    // O_APPEND: another program appending between our check and our write
    // gets its bytes before ours; neither overwrites the other.
    const Fd file{::open(name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = systemErrorText(errno);
        return AppendOutcome::Failed;
    }
    FileStamp opened;
    if (!stampOf(file.fd, opened) || opened != stamp) return AppendOutcome::Stale;
    if (bytes.empty()) return AppendOutcome::Appended;

    // Where our bytes went: each write leaves the offset just past them.
    off_t start = -1;
    off_t end = -1;
    bool together = true;  // no one else's bytes between ours
    std::size_t done = 0;
    bool written = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            written = false;
            break;
        }
        const off_t after = ::lseek(file.fd, 0, SEEK_CUR);
        if (start < 0) start = after - n;
        together = together && (end < 0 || after - n == end);
        end = after;
        done += static_cast<std::size_t>(n);
    }
    if (written && ::fdatasync(file.fd) == 0) {
        FileStamp now;
        if (together && start == stamp.size && stampOf(file.fd, now)) {
            // What we hold ends where our bytes end; anything after them is someone else's.
            now.size = end;
            stamp = now;
        } else {
            // Another program's bytes came in between: the file is no longer
            // the one we hold, and the next append finds it Stale.
            stamp = FileStamp{};
        }
        return AppendOutcome::Appended;
    }
    error = systemErrorText(errno);
    // Whatever part of the bytes reached the file goes again: cut it back,
    // unless someone else's bytes follow it (they are never cut).
    struct stat now {};
    if (done > 0 && together && ::fstat(file.fd, &now) == 0 && now.st_size == end &&
        ::ftruncate(file.fd, start) == 0) {
        ::fdatasync(file.fd);
        FileStamp cut;
        if (start == stamp.size && stampOf(file.fd, cut) && cut.size == stamp.size) stamp = cut;
    }
    return AppendOutcome::Failed;
}

}  // namespace quorvin
