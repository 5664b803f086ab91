/*
 * Answers why a device cannot be used and who has it, from errno values, stat results, the group
 * database and a walk over a /proc style folder. Searches for holders and for named processes
 * share scanProcesses and differ only in the test they pass. The lock file functions build on the
 * same search: a lock counts as abandoned when it is an empty regular file that no process is
 * found holding. Lookups that fail give empty results instead of errors.
 */
#include "platform/device_check.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>

namespace quorvin {

// Zero maps to None, so the result of deviceStatErrno can be passed straight in.
DeviceProblem classifyDeviceErrno(int error) {
    switch (error) {
        case 0:
            return DeviceProblem::None;
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
        case ELOOP:
            return DeviceProblem::Missing;
        case EBUSY:
            return DeviceProblem::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return DeviceProblem::NoPermission;
        default:
            return DeviceProblem::Other;
    }
}

// Needs no right to open the device, so 0 means only that the path resolves.
int deviceStatErrno(const std::string& path) {
    if (path.empty()) return ENOENT;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Device nodes match by type and device number, so two nodes for one device count as the same;
// other files match by file system and inode.
bool sameDevice(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode))
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holds(const std::string& fdFolder, const struct stat& device) {
    const Dir fds(::opendir(fdFolder.c_str()));
    if (!fds) return false;
    while (const dirent* entry = ::readdir(fds.get())) {
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        // stat follows the descriptor's link to the open file itself, so the name it was opened
        // under does not matter.
        if (::stat((fdFolder + '/' + entry->d_name).c_str(), &st) == 0 && sameDevice(st, device)) return true;
    }
    return false;
}

std::string processName(const std::string& processFolder) {
    std::ifstream comm(processFolder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The processes of procRoot that `wanted` accepts (given the pid and the
// process's folder), at most `limit`.
template <typename Wanted>
std::vector<DeviceHolder> scanProcesses(const std::string& procRoot, std::size_t limit, Wanted wanted) {
    std::vector<DeviceHolder> found;
    const Dir processes(::opendir(procRoot.c_str()));
    if (!processes) return found;
    while (found.size() < limit) {
        const dirent* entry = ::readdir(processes.get());
        if (!entry) break;
        const std::string_view name = entry->d_name;
        long pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number: "812" is a process, while "self" or "8a" is skipped.
        if (error != std::errc() || end != name.data() + name.size()) continue;
        const std::string folder = procRoot + '/' + entry->d_name;
        if (wanted(pid, folder)) found.push_back({pid, processName(folder)});
    }
    return found;
}

}  // namespace

std::vector<DeviceHolder> findDeviceHolders(const std::string& path, const std::string& procRoot, long self,
                                            std::size_t limit) {
    struct stat device {};
    if (path.empty() || ::stat(path.c_str(), &device) != 0) return {};
    return scanProcesses(procRoot, limit, [&](long pid, const std::string& folder) {
        return pid != self && holds(folder + "/fd", device);
    });
}

// The match is exact against comm, which Linux cuts to 15 characters.
std::vector<DeviceHolder> findProcesses(std::string_view name, const std::string& procRoot,
                                        std::size_t limit) {
    return scanProcesses(procRoot, limit,
                         [&](long, const std::string& folder) { return processName(folder) == name; });
}

std::string deviceGroupName(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    group entry{};
    group* found = nullptr;
    std::string buffer(4096, '\0');
    // Doubles the buffer from 4096 bytes up to 1 MiB while the entry does not fit; a group without
    // an entry leaves `found` null and gives "".
    while (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found ? std::string(found->gr_name) : std::string();
}

// "/dev/pts/3" becomes "LCK..pts_3".
std::string portLockFilePath(const std::string& device) {
    std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
    for (char& c : name)
        if (c == '/') c = '_';
    name = "/LCK.." + name;
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                               "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const std::string path = folder + name;
        if (::access(folder, R_OK) != 0) continue;
        // The first readable folder that already has the file, or where one could be created,
        // wins; the order of the list therefore matters.
        if (::access(path.c_str(), F_OK) == 0 || ::access(folder, W_OK) == 0) return path;
    }
    return {};
}

bool isAbandonedLockFile(const std::string& lockPath, long self) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is never taken for an abandoned lock, nor is
    // a file with content.
    if (lockPath.empty() || ::lstat(lockPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return false;
    // A live owner keeps its lock file open.
    return findDeviceHolders(lockPath, "/proc", self, 1).empty();
}

bool removeAbandonedLockFile(const std::string& lockPath, int minAgeSeconds, long self) {
    if (!isAbandonedLockFile(lockPath, self)) return false;
    struct stat st {};
    // With a minimum of 10, a file modified 4 seconds ago stays even if nobody holds it.
    if (::lstat(lockPath.c_str(), &st) != 0 || ::time(nullptr) - st.st_mtime < minAgeSeconds) return false;
    return ::unlink(lockPath.c_str()) == 0;
}

}  // namespace quorvin
