// The whole receive path at 1,000 and 1,000,000 log entries: the simulated
// modem holds 200 unread messages, and one supervision cycle of the shown
// window (link check, signal, the unread listing, the storage query) takes
// them from the listing to the last entry durable in rxsms.dat (each entry
// is appended and synced before the next is taken). Each size runs in a
// process of its own (the benchmark starts itself again) with the window
// shown offscreen, so drawing the received view is part of the cost. The
// median of 5 cycles of 200 is reported: wall time, and the CPU time of the
// program's thread, which the load of a shared machine does not change.
// Target: 1,000,000 entries within 1.2x of the 1,000-entry time.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "inbox/sms_log.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"

namespace {

constexpr int kUnread = 200;
constexpr int kCycles = 5;

// The CPU time of the calling thread: the program's own work, without the
// simulated modem's thread and whatever else loads the machine.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

std::string makeLog(long entries) {
    std::string log;
    log.reserve(static_cast<std::size_t>(entries) * 110);
    char sender[32];
    char stamp[32];
    for (long i = 0; i < entries; ++i) {
        std::snprintf(sender, sizeof sender, "+5491155%06ld", i % 1000000);
        std::snprintf(stamp, sizeof stamp, "26/%02ld/%02ld,%02ld:%02ld:%02ld-12", 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60, (i / 60) % 60);
        log += quorvin::formatSmsEntry(sender, stamp, i % 2 ? "ESTADO\r\nSALIDA1 ON" : "ALARMA ZONA 2");
    }
    return log;
}

bool writeAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
           file.flush() && ::fsync(file.handle()) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int runOne(int argc, char** argv, const QString& programDir) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    modemsim::SimModem sim;
    sim.setCapacity(kUnread + 50);
    const std::string device = sim.devicePath();
    quorvin::AppRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);
    const QString logPath = programDir + "/rxsms.dat";
    TMainForm form(nullptr, programDir + "/quorvin");
    form.FormCreate();
    form.show();
    QApplication::processEvents();
    if (!form.ComPort->Connected()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    form.TimerProc1000Timer();  // the first cycle sets the link up

    std::vector<double> full, cpu;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (int i = 0; i < kUnread; ++i)
            sim.addMessage("REC UNREAD", "+549115555" + std::to_string(1000 + i), "26/12/15,10:30:00-12",
                           "ALARMA ZONA " + std::to_string(i));
        const std::size_t before = form.smsLog().text().size();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuSeconds();
        form.TimerProc1000Timer();
        full.push_back(ms(clock));
        cpu.push_back((threadCpuSeconds() - cpuBefore) * 1000);
        const std::size_t after = form.smsLog().text().size();
        if (after <= before || QFile(logPath).size() != static_cast<qint64>(after)) {
            std::fprintf(stderr, "the messages are not all in the file\n");
            return 1;
        }
        // Room for the next 200: what was listed is read and may go.
        for (int index = 1; index <= kUnread + 50; ++index)
            form.channel().SendAndWait("AT+CMGD=" + std::to_string(index));
        QApplication::processEvents();
    }
    std::printf(
        "  cycle with %d unread, listing to the last entry durable: median %.1f ms (min %.1f, max %.1f)\n",
        kUnread, median(full), *std::min_element(full.begin(), full.end()),
        *std::max_element(full.begin(), full.end()));
    std::printf("  CPU time of the program's thread in that cycle: median %.1f ms\n", median(cpu));
    std::printf("result %.4f %.4f\n", median(full), median(cpu));
    return 0;
}

bool runChild(const char* self, const QString& programDir, double& full, double& cpu) {
    int out[2];
    if (::pipe(out) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const QByteArray dir = programDir.toLocal8Bit();
        ::execl(self, self, "--run", dir.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::size_t at = text.rfind("result ");
    if (at == std::string::npos) {
        std::fputs(text.c_str(), stdout);
        return false;
    }
    std::fwrite(text.data(), 1, at, stdout);
    return std::sscanf(text.c_str() + at, "result %lf %lf", &full, &cpu) == 2 && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && std::strcmp(argv[1], "--run") == 0)
        return runOne(argc, argv, QString::fromLocal8Bit(argv[2]));

    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    qputenv("XDG_RUNTIME_DIR", temp.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/config").toLocal8Bit());

    const long sizes[] = {1000, 1000000};
    double full[2] = {0, 0}, cpu[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const QString programDir = temp.path() + "/prog";
        QDir(programDir).removeRecursively();
        QDir().mkpath(programDir);
        const std::string log = makeLog(sizes[i]);
        if (!writeAll(programDir + "/rxsms.dat", log)) return 1;
        std::printf("%ld entries: rxsms.dat of %.1f MB\n", sizes[i], static_cast<double>(log.size()) / 1e6);
        if (!runChild(argv[0], programDir, full[i], cpu[i])) {
            std::fprintf(stderr, "the run for %ld entries failed\n", sizes[i]);
            return 1;
        }
    }
    const double ratio = full[1] / full[0];
    std::printf("\n%d unread to the last entry durable, 1,000,000 entries over 1,000: %.2fx %s\n", kUnread,
                ratio, ratio <= 1.2 ? "(flat: within 1.2x)" : "(GROWS: over 1.2x)");
    std::printf("CPU time of the program's thread, 1,000,000 entries over 1,000: %.2fx %s\n", cpu[1] / cpu[0],
                cpu[1] / cpu[0] <= 1.2 ? "(flat: within 1.2x)" : "(GROWS: over 1.2x)");
    std::printf("(wall time on a shared machine follows its load; the thread's CPU time is our own cost)\n");
    return 0;
}
