// The whole receive path at 1,000 and 1,000,000 log entries: the simulated
// modem holds 200 unread messages, and one supervision cycle of the shown
// window (link check, signal, the unread listing, the storage query) takes
// them from the listing to the last entry durable in rxsms.dat (each entry
// is appended and synced before the next is taken), and on until the
// received view has drawn itself with the last entry in the log.
//
// Each size runs in a process of its own (the benchmark starts itself
// again) with the window shown offscreen, 7 cycles a process, and the
// processes of the two sizes take turns, 5 each, so that a burst of load on
// a shared machine falls on both. Reported: the medians over every cycle of
// a size, and over the first cycle after each start (where what the size of
// the log costs once would show): wall time, and the CPU time of the
// program's thread, user and system, which the load of others changes far
// less. Target: 1,000,000 entries within 1.2x of the 1,000-entry time.
//
// The same again with a search typed in the box above the view, one that
// the arriving messages match: the view shows the matches, and every
// message that arrives must reach it.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/sms_finder.h"
#include "bench/bench_support.h"
#include "inbox/sms_log.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"

namespace {

using bench::ms;

constexpr int kUnread = 200;
constexpr int kCycles = 7;
constexpr int kRounds = 5;

// The CPU time of the calling thread: the program's own work, without the
// simulated modem's thread and whatever else loads the machine.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The user and system CPU time and the page faults of the calling thread.
struct ThreadUsage {
    double userMs = 0;
    double systemMs = 0;
    long faults = 0;
};
ThreadUsage threadUsage() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    auto msOf = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {msOf(u.ru_utime), msOf(u.ru_stime), u.ru_minflt + u.ru_majflt};
}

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

// Notes how much of the log the received view held when it last drew itself.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(const quorvin::SmsLog& log) : log_(log) {}
    std::size_t drawnBytes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) drawnBytes = log_.text().size();
        return QObject::eventFilter(watched, event);
    }

private:
    const quorvin::SmsLog& log_;
};

// One supervision cycle, then the window's part: the received view draws the
// last entry. A function of its own, so that a profiler can be told to count
// this and nothing else (valgrind --toggle-collect=cycleUntilDrawn*).
[[gnu::noinline]] void cycleUntilDrawn(TMainForm& form, const PaintWatch& painted,
                                       const QElapsedTimer& clock) {
    form.timerProc1000Timer();
    const std::size_t after = form.station().smsLog().text().size();
    while (painted.drawnBytes != after && clock.elapsed() < 10000) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

// What the arriving messages say; the search finds them and nothing in the
// log they arrive in.
constexpr const char* kArrivingText = "CORTE DE ENERGIA ZONA ";
constexpr const char* kSearch = "energia";

int runOne(int argc, char** argv, const QString& programDir, bool searching) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    modemsim::SimModem sim;
    sim.setCapacity(kUnread + 50);
    const std::string device = sim.devicePath();
    quorvin::appRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);
    const QString logPath = programDir + "/rxsms.dat";
    TMainForm form(nullptr, programDir + "/quorvin");
    form.formCreate();
    form.show();
    QApplication::processEvents();
    if (!form.station().port().connected()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    if (!form.Memo2->isVisible()) {
        std::fprintf(stderr, "the received view is not shown\n");
        return 1;
    }
    if (searching) form.SmsFinder1->InSearch->setText(kSearch);  // the search index is built here
    PaintWatch painted(form.station().smsLog());
    form.SmsFinder1->shownView()->viewport()->installEventFilter(&painted);
    form.timerProc1000Timer();  // the first cycle sets the link up

    std::vector<double> full, cpu;
    std::vector<ThreadUsage> usage;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::size_t listedBytes = 0;  // what the 200 entries add to the log
        for (int i = 0; i < kUnread; ++i) {
            const std::string sender = "+549115555" + std::to_string(1000 + i);
            const std::string stamp = "26/12/15,10:30:00-12";
            const std::string body = kArrivingText + std::to_string(i);
            sim.addMessage("REC UNREAD", sender, stamp, body);
            listedBytes += quorvin::formatSmsEntry(sender, stamp, body).size();
        }
        const std::size_t before = form.station().smsLog().text().size();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuSeconds();
        const ThreadUsage usageBefore = threadUsage();
        cycleUntilDrawn(form, painted, clock);
        const std::size_t after = form.station().smsLog().text().size();
        full.push_back(ms(clock));
        cpu.push_back((threadCpuSeconds() - cpuBefore) * 1000);
        const ThreadUsage usageAfter = threadUsage();
        usage.push_back({usageAfter.userMs - usageBefore.userMs, usageAfter.systemMs - usageBefore.systemMs,
                         usageAfter.faults - usageBefore.faults});
        if (searching &&
            form.SmsFinder1->matches().size() != static_cast<std::size_t>((cycle + 1) * kUnread)) {
            std::fprintf(stderr, "the search does not show every message that arrived\n");
            return 1;
        }
        if (painted.drawnBytes != after) {
            std::fprintf(stderr, "the received view never drew the last entry\n");
            return 1;
        }
        if (after != before + listedBytes || QFile(logPath).size() != static_cast<qint64>(after)) {
            std::fprintf(stderr, "the messages are not all in the file\n");
            return 1;
        }
        // Room for the next 200: what was listed is read and may go.
        for (int index = 1; index <= kUnread + 50; ++index)
            form.station().channel().sendAndWait("AT+CMGD=" + std::to_string(index));
        QApplication::processEvents();
    }
    // One line a cycle, read by the parent: wall, CPU, user, system (ms), page faults.
    for (std::size_t k = 0; k < full.size(); ++k)
        std::printf("cycle %.4f %.4f %.4f %.4f %ld\n", full[k], cpu[k], usage[k].userMs, usage[k].systemMs,
                    usage[k].faults);
    return 0;
}

// One cycle's figures, as the child reports them.
struct Cycle {
    double wall = 0, cpu = 0, user = 0, system = 0;
    long faults = 0;
};

bool runChild(const char* self, const QString& programDir, bool searching, std::vector<Cycle>& cycles) {
    const bench::ChildOutput child = bench::runSelf(
        self, {"--run", programDir.toLocal8Bit().toStdString(), searching ? "search" : "plain"});
    const std::string& text = child.text;
    cycles.clear();
    for (std::size_t at = text.find("cycle "); at != std::string::npos; at = text.find("cycle ", at + 1)) {
        Cycle c;
        if (std::sscanf(text.c_str() + at, "cycle %lf %lf %lf %lf %ld", &c.wall, &c.cpu, &c.user, &c.system,
                        &c.faults) == 5)
            cycles.push_back(c);
    }
    if (cycles.size() != static_cast<std::size_t>(kCycles) || !child.ok) {
        std::fputs(text.c_str(), stdout);
        return false;
    }
    return true;
}

double medianOf(const std::vector<Cycle>& cycles, double Cycle::*field) {
    std::vector<double> v;
    for (const Cycle& c : cycles) v.push_back(c.*field);
    return median(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && std::strcmp(argv[1], "--run") == 0)
        return runOne(argc, argv, QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "search") == 0);

    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    qputenv("XDG_RUNTIME_DIR", temp.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/config").toLocal8Bit());

    const long sizes[] = {1000, 1000000};
    std::string logs[2];
    for (int i = 0; i < 2; ++i) {
        logs[i] = makeLog(sizes[i]);
        std::printf("%ld entries: rxsms.dat of %.1f MB\n", sizes[i],
                    static_cast<double>(logs[i].size()) / 1e6);
    }
    for (const bool searching : {false, true}) {
        std::vector<Cycle> all[2], first[2];
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < 2; ++i) {
                const QString programDir = temp.path() + "/prog";
                QDir(programDir).removeRecursively();
                QDir().mkpath(programDir);
                if (!writeAll(programDir + "/rxsms.dat", logs[i])) return 1;
                std::vector<Cycle> cycles;
                if (!runChild(argv[0], programDir, searching, cycles)) {
                    std::fprintf(stderr, "the run for %ld entries failed\n", sizes[i]);
                    return 1;
                }
                std::printf("  %7ld entries, round %d, CPU ms a cycle:", sizes[i], round + 1);
                for (const Cycle& c : cycles) std::printf(" %.0f", c.cpu);
                std::printf("\n");
                first[i].push_back(cycles.front());
                all[i].insert(all[i].end(), cycles.begin(), cycles.end());
            }
        }

        std::printf(
            "\n%d unread, %s, from the cycle's start to the last entry durable and drawn (median ms):\n",
            kUnread, searching ? "a search typed that they match" : "the whole log shown");
        std::printf("  %-34s %12s %12s %8s\n", "", "1,000", "1,000,000", "ratio");
        struct Row {
            const char* what;
            const std::vector<Cycle>* of;
            double Cycle::*field;
        };
        const Row rows[] = {
            {"wall, every cycle", all, &Cycle::wall},
            {"CPU of the thread, every cycle", all, &Cycle::cpu},
            {"  user", all, &Cycle::user},
            {"  system", all, &Cycle::system},
            {"wall, first cycle after start", first, &Cycle::wall},
            {"CPU, first cycle after start", first, &Cycle::cpu},
        };
        for (const Row& r : rows) {
            const double small = medianOf(r.of[0], r.field), large = medianOf(r.of[1], r.field);
            const double ratio = large / small;
            std::printf("  %-34s %12.1f %12.1f %7.2fx %s\n", r.what, small, large, ratio,
                        ratio <= 1.2 ? "" : "over 1.2x");
        }
    }
    std::printf(
        "\n(wall time on a shared machine follows its load, above all the disk's for the syncs;\n"
        " the thread's CPU time is our own cost)\n");
    return 0;
}
