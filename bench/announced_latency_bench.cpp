// From a message's arrival to its entry durably in rxsms.dat: the simulated
// modem delivers 200 messages at 10 a second to a station whose one-second
// tick runs as in service, once with the messages announced ("+CMTI:",
// listed as soon as the channel is free) and once with a modem that refuses
// AT+CNMI and announces nothing (the cycle alone lists them). Reports the
// median, 95th percentile and worst time, and the CPU per message of the
// station's thread and of the whole process (the modem's thread included).
// Beside them, the least a message logged on its own can cost: one wake-up
// and one synced append of its entry (a cycle shares both among the
// messages of a second).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "inbox/sms_log.h"
#include "platform/cpu_time.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/quiet_station_view.h"
#include "tools/modemsim/sim_modem.h"

using namespace quorvin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 200;
constexpr auto kEvery = std::chrono::milliseconds(100);

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When each message's entry was durably saved, by its text.
// The event loop ends once every message is saved.
struct SavedClock final : SavedMessageListener {
    std::map<std::string, Clock::time_point> at;
    QEventLoop* loop = nullptr;
    void messageSaved(const ReceivedMessage& message) override {
        at.emplace(message.body, Clock::now());
        if (at.size() >= static_cast<std::size_t>(kMessages) && loop) loop->quit();
    }
};

struct Figures {
    double median = 0, p95 = 0, worst = 0;      // milliseconds
    double stationCpuMs = 0, processCpuMs = 0;  // per message
    double idleCycleMs = 0;                     // the station's idle cycles, per message's tenth of a second
    int logged = 0;
    unsigned long announcedListings = 0;
};

double percentile(std::vector<double> sorted, double p) {
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

Figures run(bool announced) {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    modemsim::SimModem sim;
    sim.setEcho(false);
    sim.setCapacity(kMessages + 50);
    if (!announced) {
        sim.setAnnouncing(false);
        sim.overrideReply("AT+CNMI", modemsim::Reply::error(), modemsim::Match::Prefix);
    }
    const std::string device = sim.devicePath();
    appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1), REG_SZ);
    appRegWriteDword("COMM", "Port", 0);
    quorvin::testing::QuietStationView view;
    Station station(dir.path(), view);
    SavedClock saved;
    station.start(20);
    // The first cycle sets the modem up; the tick then runs on its own.
    station.tick();
    station.readRecovery().setSavedMessageListener(&saved);
    Figures f;

    // The cycles alone, with nothing arriving: what every tenth of a second
    // costs whether a message comes or not.
    {
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        const double idle0 = threadCpuSeconds();
        idle.exec();
        f.idleCycleMs = (threadCpuSeconds() - idle0) * 1000 / 30;
    }

    std::vector<Clock::time_point> delivered(kMessages);
    const double cpu0 = cpuSeconds();
    const double thread0 = threadCpuSeconds();
    std::thread network([&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            std::this_thread::sleep_until(start + kEvery * i);
            delivered[static_cast<std::size_t>(i)] = Clock::now();
            sim.receiveMessage("+34600111222", "24/03/15,10:22:05+04", "ALARMA SECTOR " + std::to_string(i));
        }
    });
    // As the program runs: the event loop, which sleeps between events.
    QEventLoop loop;
    saved.loop = &loop;
    QTimer::singleShot(kMessages * 100 + 10000, &loop, &QEventLoop::quit);
    loop.exec();
    saved.loop = nullptr;
    network.join();
    if (saved.at.size() < static_cast<std::size_t>(kMessages))
        std::printf("not every message was logged in time\n");
    f.stationCpuMs = (threadCpuSeconds() - thread0) * 1000 / kMessages;
    f.processCpuMs = (cpuSeconds() - cpu0) * 1000 / kMessages;
    f.announcedListings = station.supervisor().announcedListings();
    station.readRecovery().setSavedMessageListener(nullptr);
    station.close();

    std::vector<double> latencies;
    for (int i = 0; i < kMessages; ++i) {
        const auto it = saved.at.find("ALARMA SECTOR " + std::to_string(i));
        if (it == saved.at.end()) continue;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(it->second - delivered[static_cast<std::size_t>(i)])
                .count());
    }
    f.logged = static_cast<int>(latencies.size());
    if (latencies.empty()) return f;
    std::sort(latencies.begin(), latencies.end());
    f.median = percentile(latencies, 0.5);
    f.p95 = percentile(latencies, 0.95);
    f.worst = latencies.back();
    return f;
}

// CPU per message of one wake-up and one append of an entry's size synced
// with fdatasync, as the log does, in a folder beside the station's. Paced
// as the messages are: a thread that sleeps a tenth of a second between
// wake-ups finds its caches cold, and costs about twice what it does at ten
// times the pace.
double syncedAppendCpuMs() {
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + "/rxsms.dat").toLocal8Bit();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const std::string entry = formatSmsEntry("+34600111222", "24/03/15,10:22:05+04", "ALARMA SECTOR 100");
    constexpr int kRounds = 100;
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < kRounds; ++i) {
        std::this_thread::sleep_for(kEvery);
        if (::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()) ||
            ::fdatasync(fd) != 0)
            break;
    }
    const double perRound = (cpuSeconds() - cpu0) * 1000 / kRounds;
    ::close(fd);
    return perRound;
}

// The least a message read on its announcement can cost, with none of the
// program around it: wake on the "+CMTI:", list the unread messages over the
// simulated modem's line, wait for the final "OK" and append one entry synced
// with fdatasync, at the messages' pace. CPU per message of this thread alone.
double bareAnnouncedReadCpuMs() {
    QTemporaryDir dir;
    modemsim::SimModem sim;
    sim.setEcho(false);
    constexpr int kRounds = 100;
    sim.setCapacity(kRounds + 10);
    const int line = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const QByteArray path = (dir.path() + "/rxsms.dat").toLocal8Bit();
    const int log = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (line < 0 || log < 0) return 0;
    termios raw{};
    tcgetattr(line, &raw);
    cfmakeraw(&raw);
    tcsetattr(line, TCSANOW, &raw);
    // Reads until `end` has come; false when the line goes quiet for a second.
    const auto readUntil = [line](std::string_view end) {
        std::string got;
        char buffer[4096];
        while (got.find(end) == std::string::npos) {
            pollfd ready{line, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0) return false;
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n <= 0) return false;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const std::string entry = formatSmsEntry("+34600111222", "24/03/15,10:22:05+04", "ALARMA SECTOR 100");
    const std::string list = "AT+CMGL=\"REC UNREAD\"\r\n";
    double cpu = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::this_thread::sleep_for(kEvery);
        sim.receiveMessage("+34600111222", "24/03/15,10:22:05+04", "ALARMA SECTOR " + std::to_string(i));
        const double cpu0 = threadCpuSeconds();
        if (!readUntil("+CMTI:") ||
            ::write(line, list.data(), list.size()) != static_cast<ssize_t>(list.size()) ||
            !readUntil("\r\nOK\r\n") ||
            ::write(log, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()) ||
            ::fdatasync(log) != 0)
            break;
        cpu += threadCpuSeconds() - cpu0;
    }
    ::close(log);
    ::close(line);
    return cpu * 1000 / kRounds;
}

void print(const char* name, const Figures& f) {
    std::printf(
        "%-22s logged %d/%d, median %.1f ms, p95 %.1f ms, worst %.1f ms; CPU per message: station "
        "%.2f ms (idle cycles' share %.2f ms), process %.2f ms; listings on announcement %lu\n",
        name, f.logged, kMessages, f.median, f.p95, f.worst, f.stationCpuMs, f.idleCycleMs, f.processCpuMs,
        f.announcedListings);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quorvin");
    std::printf("%d messages at 10 a second, delivery to the entry durably in rxsms.dat\n", kMessages);
    // "cycle", "announced" or "floor" runs that one alone (for a profiler).
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "cycle") print("the cycle alone:", run(false));
    if (only.empty() || only == "announced") print("announced (+CMTI):", run(true));
    if (only.empty() || only == "floor") {
        std::printf("one wake-up and one synced append of an entry: %.2f ms of CPU\n", syncedAppendCpuMs());
        std::printf("a bare read on announcement (wake, list, synced append): %.2f ms of CPU\n",
                    bareAnnouncedReadCpuMs());
    }
    return 0;
}
