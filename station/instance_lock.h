// One program per folder: two programs appending to one rxsms.dat would
// overwrite each other's entries. The lock is an flock on quorvin.lock in the
// folder, held while the process lives; the kernel drops it when the process
// ends, however it ends, so a killed program never blocks the next start.
#pragma once

#include <QString>
#include <optional>

namespace quorvin {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of `folder`. Nothing when it is ours now; the Spanish
    // reason to refuse the start when another program holds it, or when it
    // cannot be taken (a read-only or missing folder, quorvin.lock not a
    // regular file, a file system without locks).
    std::optional<QString> acquire(const QString& folder);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The program folder a command line names with --dir FOLDER (or
// --dir=FOLDER); otherwise QUORVIN_PROGRAM_DIR, which the installed launcher
// sets; otherwise the folder of the running executable.
QString programFolderFromArguments(const QStringList& arguments);

}  // namespace quorvin
