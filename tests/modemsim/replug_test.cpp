// The simulated modem unplugged and plugged in again, and held exclusively:
// the link goes and comes back, the terminal behind it answers, storage is
// kept, and another opener is told the terminal is exclusive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tools/modemsim/sim_modem.h"

using namespace modemsim;

namespace {

// Opens `path` raw; writes `command` with CR and reads until `want` comes
// back or a few seconds pass.
std::string exchange(const std::string& path, const std::string& command, const std::string& want) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "open: " + std::to_string(errno);
    termios raw{};
    ::tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const std::string line = command + "\r";
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ::close(fd);
    return got;
}

}  // namespace

TEST(SimModemPlug, UnpluggedModemComesBackBehindTheSameLink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = (dir.path() + "/usb-Quorvin_Modem-if00").toStdString();
    SimModem sim;
    ASSERT_TRUE(sim.linkAt(link));
    sim.addMessage("REC UNREAD", "+100", "26/12/15,10:30:00-12", "HOLA");
    sim.setEcho(false);
    EXPECT_TRUE(sim.pluggedIn());

    sim.hangUp();
    EXPECT_FALSE(sim.pluggedIn());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(link))) << "the link goes with the device";

    sim.plugIn();
    EXPECT_TRUE(sim.pluggedIn());
    EXPECT_EQ(QFileInfo(QString::fromStdString(link)).symLinkTarget().toStdString(), sim.devicePath());
    EXPECT_EQ(sim.messages().size(), 1u) << "storage survives";
    // Echo on and PDU mode again, as a modem starts: a text-mode listing is
    // refused until AT+CMGF=1.
    EXPECT_NE(exchange(link, "AT+CMGL=\"ALL\"", "ERROR\r\n").find("AT+CMGL=\"ALL\"\r\r\nERROR"),
              std::string::npos);
    EXPECT_NE(exchange(link, "AT+CMGF=1", "OK\r\n").find("OK"), std::string::npos);
    EXPECT_NE(
        exchange(link, "AT+CMGL=\"ALL\"", "OK\r\n").find("AT+CMGL=\"ALL\"\r\r\n+CMGL: 1,\"REC UNREAD\""),
        std::string::npos);

    sim.plugIn();  // already in: nothing changes
    EXPECT_EQ(QFileInfo(QString::fromStdString(link)).symLinkTarget().toStdString(), sim.devicePath());
}

TEST(SimModemPlug, ExclusiveHoldIsKeptAcrossAReplug) {
    SimModem sim;
    const auto exclusive = [&] {
        const int fd = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Only an opener the kernel lets through (root) gets this far.
        if (fd < 0) return errno == EBUSY ? 1 : -errno;
        int on = 0;
        const int result = ::ioctl(fd, TIOCGEXCL, &on);
        ::close(fd);
        return result == 0 ? on : -1;
    };
    EXPECT_EQ(exclusive(), 0);
    sim.setExclusive(true);
    EXPECT_EQ(exclusive(), 1);
    sim.hangUp();
    sim.plugIn();
    EXPECT_EQ(exclusive(), 1);
    sim.setExclusive(false);
    EXPECT_EQ(exclusive(), 0);
}
