// Why a device cannot be opened, judged from errno values and what the
// system shows of it: the classification, Qt's open errors mapped back to
// errno, and the programs holding a device, found in a /proc-like tree.
#include "platform/device_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>

#include "platform/serial_port.h"

using namespace quorvin;

TEST(DeviceCheck, ErrnoValuesGiveTheProblem) {
    struct Case {
        int error;
        DeviceProblem want;
    };
    const Case cases[] = {
        {0, DeviceProblem::None},
        {ENOENT, DeviceProblem::Missing},   // no such file
        {ENOTDIR, DeviceProblem::Missing},  // a folder of the path is a file
        {ENODEV, DeviceProblem::Missing},   // the node stayed, the device went
        {ENXIO, DeviceProblem::Missing},
        {ELOOP, DeviceProblem::Missing},  // a by-id link that leads round in a circle
        {EBUSY, DeviceProblem::Busy},     // held exclusively (TIOCEXCL)
        {EACCES, DeviceProblem::NoPermission},
        {EPERM, DeviceProblem::NoPermission},
        {EIO, DeviceProblem::Other},
        {ENOTTY, DeviceProblem::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyDeviceErrno(c.error), c.want) << "errno " << c.error;
}

TEST(DeviceCheck, QtOpenErrorsStandForErrnoValues) {
    struct Case {
        const char* why;
        QSerialPort::SerialPortError error;
        int accessErrno;
        int want;
    };
    const Case cases[] = {
        {"no such device", QSerialPort::DeviceNotFoundError, 0, ENOENT},
        {"refused although access is allowed: busy", QSerialPort::PermissionError, 0, EBUSY},
        {"refused and no access", QSerialPort::PermissionError, EACCES, EACCES},
        {"anything else", QSerialPort::OpenError, 0, EIO},
        {"unknown", QSerialPort::UnknownError, EACCES, EIO},
    };
    for (const auto& c : cases) EXPECT_EQ(openFailureErrno(c.error, c.accessErrno), c.want) << c.why;
}

TEST(DeviceCheck, StatOfMissingAndPresentPaths) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = (dir.path() + "/present").toStdString();
    QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly);
    EXPECT_EQ(deviceStatErrno(file), 0);
    EXPECT_EQ(deviceStatErrno(file + "/below"), ENOTDIR);
    EXPECT_EQ(deviceStatErrno((dir.path() + "/absent").toStdString()), ENOENT);
    EXPECT_EQ(deviceStatErrno(""), ENOENT);
    // A dangling link, as udev leaves none but a hand-made mapping might.
    const std::string dangling = (dir.path() + "/dangling").toStdString();
    ASSERT_EQ(::symlink((dir.path() + "/absent").toStdString().c_str(), dangling.c_str()), 0);
    EXPECT_EQ(deviceStatErrno(dangling), ENOENT);
}

// A /proc-like tree: process folders with a comm file and fd links. The
// device is a file here; the links lead to it by another path (a link) too.
TEST(DeviceCheck, HoldersAreFoundThroughTheirDescriptors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.path() + "/ttyUSB0";
    const QString other = dir.path() + "/ttyUSB1";
    for (const QString& path : {device, other}) QFile(path).open(QIODevice::WriteOnly);
    const QString byId = dir.path() + "/usb-Modem-if00";
    ASSERT_TRUE(QFile::link(device, byId));

    const QString proc = dir.path() + "/proc";
    const auto process = [&](const char* pid, const char* name, const QStringList& targets) {
        const QString folder = proc + "/" + pid;
        QDir().mkpath(folder + "/fd");
        QFile comm(folder + "/comm");
        comm.open(QIODevice::WriteOnly);
        comm.write(QByteArray(name) + "\n");
        int fd = 3;
        for (const QString& target : targets) QFile::link(target, folder + "/fd/" + QString::number(fd++));
    };
    process("812", "ModemManager", {other, byId});
    process("900", "minicom", {device});
    process("950", "bash", {other});
    process("77", "quorvin", {device});  // this program: not another holder
    QDir().mkpath(proc + "/self/fd");
    QDir().mkpath(proc + "/sys");

    auto holders = findDeviceHolders(device.toStdString(), proc.toStdString(), /*self=*/77);
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(holders, (std::vector<DeviceHolder>{{812, "ModemManager"}, {900, "minicom"}}));

    EXPECT_EQ(findDeviceHolders(device.toStdString(), proc.toStdString(), 77, 1).size(), 1u);
    EXPECT_EQ(findProcesses("ModemManager", proc.toStdString()),
              (std::vector<DeviceHolder>{{812, "ModemManager"}}));
    EXPECT_TRUE(findProcesses("Modem", proc.toStdString()).empty());
    EXPECT_TRUE(findDeviceHolders((dir.path() + "/absent").toStdString(), proc.toStdString(), 77).empty());
    EXPECT_TRUE(findDeviceHolders(device.toStdString(), (dir.path() + "/noproc").toStdString(), 77).empty());
}

TEST(DeviceCheck, GroupOfADevice) {
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_FALSE(deviceGroupName("/dev/null").empty());
    EXPECT_TRUE(deviceGroupName("/nonexistent/quorvin-tty").empty());
}
