#include "station/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <string>

#include "platform/system_error.h"

namespace quorvin {

namespace {

constexpr const char* kLockName = "/quorvin.lock";

// The process id the holder wrote into the lock file; empty when unknown.
QString holderOf(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return {};
    return QString::fromLatin1(buffer, static_cast<qsizetype>(n)).trimmed();
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<QString> InstanceLock::acquire(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QLatin1String(kLockName));
    // Without the lock two programs could share one rxsms.dat: a folder
    // where it cannot be taken (read-only, missing, no lock on this file
    // system) refuses the start as a held one does.
    const auto cannotLock = [&folder](int error) {
        return QStringLiteral(
                   "Quorvin no puede usar la carpeta %1: %2. Hace falta poder escribir en ella "
                   "(quorvin.lock, rxsms.dat); elija otra con --dir o corrija sus permisos.")
            .arg(folder, systemErrorText(error));
    };
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return cannotLock(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannotLock(EINVAL);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const QString holder = holderOf(fd);
        ::close(fd);
        if (error != EWOULDBLOCK) return cannotLock(error);
        QString text = QStringLiteral(
                           "Quorvin ya está en marcha con la carpeta %1 (con ventana o sin ella). Dos "
                           "programas no pueden llevar el mismo rxsms.dat: ciérrelo antes de abrir otro.")
                           .arg(folder);
        if (!holder.isEmpty()) text += QStringLiteral(" Proceso: %1.").arg(holder);
        return text;
    }
    fd_ = fd;
    // Who holds it, for the message a second start shows.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd_, pid.data(), pid.size(), 0);
    }
    return std::nullopt;
}

QString programFolderFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--dir") && i + 1 < arguments.size()) return arguments[i + 1];
        if (argument.startsWith(QLatin1String("--dir="))) return argument.mid(6);
    }
    const QString fromLauncher = qEnvironmentVariable("QUORVIN_PROGRAM_DIR");
    if (!fromLauncher.isEmpty()) return fromLauncher;
    return QCoreApplication::applicationDirPath();
}

}  // namespace quorvin
