// What stands between the program and a serial device, found without opening
// it: whether the path names anything, which other programs hold it open, and
// which group may use it. The judgement itself is a plain function of an
// errno value, so every answer can be tested without the device.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

enum class DeviceProblem {
    None,
    Missing,       // nothing at the path, or the device behind it has gone
    Busy,          // another program holds it (exclusively)
    NoPermission,  // the user may not open it
    Other,         // anything else: not a terminal, an I/O error, ...
};

// The problem an errno of stat() or open() of a device path stands for.
DeviceProblem classifyDeviceErrno(int error);

// The errno of stat() of `path` (following links); 0 when it names something.
// The cheap check made before every attempt to open a device.
int deviceStatErrno(const std::string& path);

struct DeviceHolder {
    long pid = 0;
    std::string name;  // the process's name as the system keeps it (comm), bytes
    friend bool operator==(const DeviceHolder&, const DeviceHolder&) = default;
};

// Processes other than `self` that hold `path` open, found through the
// descriptor links procRoot/<pid>/fd/* that lead to the same device; their
// names come from procRoot/<pid>/comm. At most `limit`, in the order the
// folder lists them. Processes whose descriptors cannot be read are skipped.
std::vector<DeviceHolder> findDeviceHolders(const std::string& path, const std::string& procRoot = "/proc",
                                            long self = static_cast<long>(::getpid()), std::size_t limit = 4);

// Running processes named `name` (their comm), found in procRoot: where the
// descriptors of another user's processes cannot be read, a program known to
// take modems can still be seen running.
std::vector<DeviceHolder> findProcesses(std::string_view name, const std::string& procRoot = "/proc",
                                        std::size_t limit = 4);

// The name of the group that owns `path`; empty when it cannot be told.
std::string deviceGroupName(const std::string& path);

// The lock file Qt Serial Port takes for `device` (UUCP style: LCK.. and the
// path without "/dev/", its slashes as '_'), in the first of the usual lock
// folders that exists and is writable or already holds it.
std::string portLockFilePath(const std::string& device);

// A lock file that is empty and that no process holds open: a program killed
// between creating it and writing its process number into it left it there.
// Qt takes such a file for another program's lock until it is 30 s old.
bool isAbandonedLockFile(const std::string& lockPath, long self = static_cast<long>(::getpid()));

// Removes an abandoned lock file that is at least `minAgeSeconds` old (a live
// program writes its number a moment after creating the file, so an older
// empty file is nobody's); false when it is not one or cannot be removed.
bool removeAbandonedLockFile(const std::string& lockPath, int minAgeSeconds = 2,
                             long self = static_cast<long>(::getpid()));

}  // namespace quorvin
