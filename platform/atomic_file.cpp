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

void syncFolder(const QString& path) {
    const QByteArray dir = QFileInfo(path).absolutePath().toLocal8Bit();
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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
    syncFolder(path);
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
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(path);
    // The name is taken only if free; file systems without RENAME_NOREPLACE
    // get the same from a hard link, which also never replaces a file.
    bool linked = false;
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        result = ::link(from.constData(), to.constData());
        linked = true;
    }
    if (result != 0) {
        if (exists) *exists = errno == EEXIST;
        if (error) *error = systemErrorText(errno);
        return false;  // the temporary file goes with `file`
    }
    // After a rename the temporary name is gone; after a link `file` removes it.
    if (!linked) file.setAutoRemove(false);
    syncFolder(path);
    return true;
}

}  // namespace quorvin
