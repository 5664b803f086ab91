#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSaveFile>

namespace quorvin {
namespace {

void syncFolder(const QString& path) {
    const QByteArray dir = QFileInfo(path).absolutePath().toLocal8Bit();
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool writeFileAtomically(const QString& path, std::string_view bytes, QString* error, FileStamp* written) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // QSaveFile of Qt 6.4 commits a file whose write stored only part of the
    // data (disk full, file-size limit); check every write ourselves.
    qint64 done = 0;
    const auto total = static_cast<qint64>(bytes.size());
    while (done < total) {
        const qint64 n = file.write(bytes.data() + done, total - done);
        if (n <= 0) {
            if (error) *error = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    if (!file.flush()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // The renamed file keeps the temporary file's inode and modification time.
    FileStamp stamp;
    const bool stamped = stampOf(file.handle(), stamp);
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    syncFolder(path);
    if (written) {
        // Without a stamp the next append finds the file stale and rewrites it.
        *written = stamped ? stamp : FileStamp{};
    }
    return true;
}

}  // namespace quorvin
