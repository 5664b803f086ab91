#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace quorvin {
namespace {

// The folder that holds `path`, synced; a folder that cannot be synced
// leaves the file written all the same.
void syncFolderOf(const QString& path) {
    syncFolder(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
}

// Why a write failed: the system's reason when it gave one (Qt reports a
// short write as "Unknown error"), else Qt's text.
QString writeFailure(const QFileDevice& file, int code) {
    return code != 0 ? systemErrorText(code) : spanishSystemText(file.errorString());
}

// Writes all of `bytes`, checking that every write stored all it was given.
bool writeAll(QFileDevice& file, std::string_view bytes, QString* error) {
    qint64 done = 0;
    const auto total = static_cast<qint64>(bytes.size());
    errno = 0;
    while (done < total) {
        const qint64 n = file.write(bytes.data() + done, total - done);
        if (n <= 0) {
            if (error) *error = writeFailure(file, errno);
            return false;
        }
        done += n;
    }
    if (!file.flush()) {
        if (error) *error = writeFailure(file, errno);
        return false;
    }
    return true;
}

}  // namespace

bool writeFileAtomically(const QString& path, std::string_view bytes, QString* error, FileStamp* written) {
    // A FIFO or a device in the file's place is someone else's: never replaced, never written.
    if (const QString why = notRegularAt(path); !why.isEmpty()) {
        if (error) *error = why;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = spanishSystemText(file.errorString());
        return false;
    }
    // QSaveFile of Qt 6.4 commits a file whose write stored only part of the
    // data (disk full, file-size limit); check every write ourselves.
    if (!writeAll(file, bytes, error)) {
        file.cancelWriting();
        return false;
    }
    // The renamed file keeps the temporary file's inode and modification time.
    FileStamp stamp;
    const bool stamped = stampOf(file.handle(), stamp);
    if (!file.commit()) {
        if (error) *error = spanishSystemText(file.errorString());
        return false;
    }
    syncFolderOf(path);
    if (written) {
        // Without a stamp the next append finds the file stale and rewrites it.
        *written = stamped ? stamp : FileStamp{};
    }
    return true;
}

bool writeNewFileAtomically(const QString& path, std::string_view bytes, bool* exists, QString* error) {
    if (exists) *exists = false;
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        if (error) *error = spanishSystemText(file.errorString());
        return false;
    }
    // A temporary file is private (0600); the copy is made like any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!writeAll(file, bytes, error)) return false;
    if (::fchmod(file.handle(), 0666 & ~mask) != 0 || ::fsync(file.handle()) != 0) {
        if (error) *error = systemErrorText(errno);
        return false;
    }
    // The name is taken only if free.
    if (const int failure = renameNoReplace(QFile::encodeName(file.fileName()).toStdString(),
                                            QFile::encodeName(path).toStdString());
        failure != 0) {
        if (exists) *exists = failure == EEXIST;
        if (error) *error = systemErrorText(failure);
        return false;  // the temporary file goes with `file`
    }
    file.setAutoRemove(false);  // its name is gone
    syncFolderOf(path);
    return true;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace quorvin
