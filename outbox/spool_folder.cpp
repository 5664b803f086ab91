/*
 * Does the spool's work on the file system: lists a folder oldest first, looks at a dropped file
 * before it is claimed, reads a claimed one within limits, and puts new content on disk. Both
 * durable writers take the same path: a dot-named temporary in the target folder is written and
 * synced, renamed to its final name, and then the folder is synced. The leading dot keeps such
 * temporaries out of the listing, and a separate sweep removes those a kill left behind. Nothing
 * is kept between calls.
 */
#include "outbox/spool_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/text.h"

namespace quorvin {
namespace {

std::string systemError(int error) { return std::strerror(error); }

// One integer lets times be compared and subtracted directly: 2 s and 5 ns give 2000000005. The
// cast comes first so that the product is computed in 64 bits.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The suffix needs something before it: a name that is only the suffix does not match. The size
// test also keeps the substr start in range.
bool endsWithIgnoreCase(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() &&
           equalsIgnoreCaseCp1252(name.substr(name.size() - suffix.size()), suffix);
}

// write() may take fewer bytes than asked, so what it took is cut from the front until nothing is
// left. Empty `bytes` succeed without a write.
bool writeAll(int fd, std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? systemError(errno) : "no se escribió nada";
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A new file as any program makes one: the umask applies.
mode_t newFileMode() {
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // result is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes `bytes` to a fresh temporary dot-file in `folder`, synced; its path
// in `tempPath`.
bool writeTemporary(const std::string& folder, const std::string& name, std::string_view bytes,
                    std::string& tempPath, std::string& error) {
    // The temporary sits in the target folder because a rename cannot cross file systems. For
    // "a.txt" the pattern is ".a.txt.XXXXXX"; mkostemp replaces the X's in place, so `pattern`
    // then holds the real path.
    std::string pattern = spoolPath(folder, "." + name + ".XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemError(errno);
        return false;
    }
    // The modification time set from the fine clock, after the last write:
    // it then differs from the change time, which the file system takes from
    // a coarser one, and a spool sees a finished file at once.
    timespec times[2] = {{0, UTIME_OMIT}, {}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    // The first failing step ends the chain, its comma expression storing the error and yielding
    // false. mkostemp creates the file as 0600, hence the fchmod; fsync comes last so that it
    // covers content, mode and times together.
    const bool ok = writeAll(fd, bytes, error) &&
                    (::fchmod(fd, newFileMode()) == 0 || (error = systemError(errno), false)) &&
                    (::futimens(fd, times) == 0 || (error = systemError(errno), false)) &&
                    (::fsync(fd) == 0 || (error = systemError(errno), false));
    ::close(fd);
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    tempPath = pattern;
    return true;
}

}  // namespace

std::string spoolPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    path.push_back('/');
    path.append(name);
    return path;
}

// The dot rule also drops "." and ".." from a listing, and this code's own temporaries. "a.TMP"
// counts as unfinished, "a.tmp.txt" does not.
bool isUnfinishedName(std::string_view name) {
    return name.starts_with('.') || name.ends_with('~') || endsWithIgnoreCase(name, ".tmp") ||
           endsWithIgnoreCase(name, ".part");
}

bool listSpoolEntries(const std::string& folder, std::vector<SpoolEntry>& entries, std::string& error) {
    entries.clear();
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        error = systemError(errno);
        return false;
    }
    // On success `dir` owns `dirFd` and closedir closes it, so only the failure branch closes it
    // by hand.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        error = systemError(errno);
        ::close(dirFd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (isUnfinishedName(entry->d_name)) continue;
        struct stat st {};
        // Gone since the listing (taken by someone else): not ours to report.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({entry->d_name, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                           static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                           S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    }
    ::closedir(dir);
    // Oldest modification first; equal times fall back to the name, so the order does not depend
    // on readdir.
    std::sort(entries.begin(), entries.end(), [](const SpoolEntry& a, const SpoolEntry& b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
    });
    return true;
}

// Must not run while a write in `folder` is under way, since its temporary would match too. A
// folder that cannot be opened is left as it is.
void removeTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        // The shortest match has nine characters: in ".a.Xy12Zq" the second dot is at index 9 - 7
        // = 2.
        const std::string_view name = entry->d_name;
        // mkostemp's six characters after a dot, behind a leading dot.
        if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Creating first and looking only on EEXIST leaves no gap between a check and the creation. One
// level is made, so the parent must exist; stat follows links, so a link to a folder is accepted.
bool ensureFolder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) {
        error = systemError(errno);
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "existe y no es una carpeta";
        return false;
    }
    return true;
}

bool replaceFileDurably(const std::string& folder, const std::string& name, std::string_view bytes,
                        std::string& error) {
    std::string temp;
    if (!writeTemporary(folder, name, bytes, temp, error)) return false;
    if (::rename(temp.c_str(), spoolPath(folder, name).c_str()) != 0) {
        error = systemError(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The file's own fsync does not cover its folder entry; this makes the rename last. False from
    // here on means the new content already has the name.
    if (!syncFolder(folder)) {
        error = systemError(errno);
        return false;
    }
    return true;
}

bool createFileDurably(const std::string& folder, const std::string& name, std::string_view bytes,
                       std::string& error, bool* exists) {
    if (exists) *exists = false;
    std::string temp;
    if (!writeTemporary(folder, name, bytes, temp, error)) return false;
    // Unlike the replacing version, a taken name fails here and its file stays untouched; `exists`
    // tells that case from other failures.
    if (const int failure = renameNoReplace(temp, spoolPath(folder, name)); failure != 0) {
        if (exists) *exists = failure == EEXIST;
        error = systemError(failure);
        ::unlink(temp.c_str());
        return false;
    }
    if (!syncFolder(folder)) {
        error = systemError(errno);
        return false;
    }
    return true;
}

bool lookAtDropped(const std::string& path, std::uint64_t inode, std::size_t headBytes, Writers& writers,
                   std::string& head, std::string& error) {
    head.clear();
    writers = Writers::Unknown;
    // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = systemError(errno);
        return false;
    }
    struct stat st {};
    // The inode ties the opened file to the entry the caller listed, in case the name now belongs
    // to another file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_ino) != inode) {
        ::close(fd);
        error = "el archivo cambió mientras se abría";
        return false;
    }
    // A writer that opens the file while we hold the lease makes the kernel
    // signal us: SIGURG, whose default is to be ignored (SIGIO would end us).
    // The lease is released at once, so such a writer waits only microseconds.
    if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
        // The kernel grants a read lease only when nobody has the file open for writing, and
        // answers EAGAIN when someone does. Any other error, such as a file system without leases,
        // leaves Unknown.
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            writers = Writers::None;
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        } else if (errno == EAGAIN) {
            writers = Writers::Writing;
        }
    }
    head.resize(headBytes);
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the head just as the file's end does: the caller gets what came so
        // far, and true.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    ::close(fd);
    return true;
}

ClaimedRead readClaimedFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                            std::string& error) {
    bytes.clear();
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        error = systemError(errno);
        return ClaimedRead::Failed;
    }
    if (S_ISLNK(before.st_mode)) return ClaimedRead::Symlink;
    // A FIFO would block an open, a device could act on one.
    if (!S_ISREG(before.st_mode)) return ClaimedRead::NotRegular;
    if (before.st_uid != ::geteuid() && before.st_uid != 0) return ClaimedRead::OtherOwner;
    if (static_cast<std::uint64_t>(before.st_size) > maxBytes) return ClaimedRead::TooLarge;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(errno);
        // ELOOP comes from O_NOFOLLOW: a link took the name after the lstat.
        return errno == ELOOP ? ClaimedRead::Symlink : ClaimedRead::Failed;
    }
    struct stat opened {};
    // Type, owner and size were checked by path, so device and inode must show that the descriptor
    // is that same file.
    if (::fstat(fd, &opened) != 0 || opened.st_ino != before.st_ino || opened.st_dev != before.st_dev ||
        !S_ISREG(opened.st_mode)) {
        ::close(fd);
        error = "el archivo cambió mientras se abría";
        return ClaimedRead::Failed;
    }
    // Read one byte past the limit: a file that grew since the lstat is caught too.
    bytes.resize(maxBytes + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemError(errno);
            ::close(fd);
            bytes.clear();
            return ClaimedRead::Failed;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    // With a limit of 65536 the buffer holds 65537 bytes: a file of exactly 65536 passes, and one
    // more byte makes it TooLarge.
    if (got > maxBytes) {
        bytes.clear();
        return ClaimedRead::TooLarge;
    }
    return ClaimedRead::Read;
}

}  // namespace quorvin
