// The received-message log at 1,000, 100,000 and 1,000,000 entries, and a
// file damaged into one 50 MB line next to a normal file of the same size.
// Each size runs in a process of its own (the benchmark starts itself again),
// so that its peak RSS is its own; the log file is written beforehand by the
// parent. Measured for each:
//   start-up: the window's construction and formCreate (which loads the log),
//             then the first show and paint (the view wraps its lines);
//   append:   logReceivedSms of one message, which appends it to the view and
//             saves it (append + fdatasync), median and maximum of 50;
//   peak RSS: before the window, after start-up, and at the end.
// The append cost must not grow with the log: the 1,000,000-entry median
// must stay within twice the 1,000-entry one.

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
#include "bench/bench_support.h"
#include "inbox/sms_log.h"
#include "settings/registry.h"

namespace {

using bench::ms;
using bench::peakRssKb;

constexpr int kAppends = 50;

double mb(long kb) { return static_cast<double>(kb) / 1024; }

// Entries as the program writes them, with a mix of one- and two-line bodies
// and Windows-1252 accents.
std::string makeLog(long entries) {
    static const char* const bodies[] = {
        "ESTADO\r\nSALIDA1 ON",
        "Se\xF1"
        "al baja en \xE1rea 3",
        "ALARMA ZONA 2",
        "Bater\xED"
        "a 87% \x80 12,50",
    };
    std::string log;
    log.reserve(static_cast<std::size_t>(entries) * 160);
    char sender[32];
    char stamp[32];
    for (long i = 0; i < entries; ++i) {
        std::snprintf(sender, sizeof sender, "+5491155%06ld", i % 1000000);
        std::snprintf(stamp, sizeof stamp, "26/%02ld/%02ld,%02ld:%02ld:%02ld-12", 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60, (i / 60) % 60);
        log += quorvin::formatSmsEntry(sender, stamp, bodies[i % 4]);
    }
    return log;
}

// A block damaged by a power loss: one line of `bytes` without a line end
// between two entries.
std::string makeDamagedLog(std::size_t bytes) {
    std::string log = makeLog(1);
    std::string line(bytes, '\0');
    for (std::size_t i = 0; i < bytes / 2; ++i) line[i] = static_cast<char>('A' + i % 26);
    log += line;  // the second half stays zeros, as a lost block reads back
    log += makeLog(1);
    return log;
}

// Writes the log and puts it on disk, so that the first append's fdatasync
// does not flush the whole file written here.
bool writeAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
           file.flush() && ::fsync(file.handle()) == 0;
}

// One run: a program folder holding rxsms.dat. Prints its figures, and last
// a line the parent reads.
int runOne(int argc, char** argv, const QString& programDir) {
    const long rssBefore = peakRssKb();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    // COM1, the port chosen when none is stored, leads nowhere: start-up opens no port.
    const std::string nowhere = (programDir + "/no-such-port").toStdString();
    quorvin::appRegWriteValue("PORTS", "COM1", nowhere.c_str(), static_cast<uint32_t>(nowhere.size() + 1),
                              quorvin::REG_SZ);
    const QString logPath = programDir + "/rxsms.dat";
    const qint64 fileBytes = QFile(logPath).size();
    const long rssApp = peakRssKb();

    QElapsedTimer clock;
    clock.start();
    TMainForm form(nullptr, programDir + "/quorvin");
    form.formCreate();
    const double createMs = ms(clock);
    clock.restart();
    form.show();
    QApplication::processEvents();
    const double showMs = ms(clock);
    const long rssStarted = peakRssKb();
    if (form.station().port().connected()) std::printf("warning: a port was opened\n");
    if (form.station().smsLog().text().empty() && fileBytes > 0) {
        std::fprintf(stderr, "the log was not loaded\n");
        return 1;
    }

    std::vector<double> appends;
    for (int i = 0; i < kAppends; ++i) {
        clock.restart();
        form.station().receivedLog().logReceivedSms(
            {"+5491155550100", "26/12/15,10:30:00-12", "ESTADO\r\nSALIDA1 ON"});
        appends.push_back(ms(clock));
    }
    std::sort(appends.begin(), appends.end());
    if (QFile(logPath).size() != static_cast<qint64>(form.station().smsLog().text().size()))
        std::printf("warning: the file does not hold the log\n");

    std::printf("  start-up %.1f ms (construction + formCreate %.1f ms, first show and paint %.1f ms)\n",
                createMs + showMs, createMs, showMs);
    std::printf("  append + save: median %.2f ms, max %.2f ms over %d\n", appends[appends.size() / 2],
                appends.back(), kAppends);
    std::printf(
        "  peak RSS: %.1f MB before Qt, %.1f MB with Qt, %.1f MB after start-up, %.1f MB at the end\n",
        mb(rssBefore), mb(rssApp), mb(rssStarted), mb(peakRssKb()));
    std::printf("result %.4f %.3f %.3f\n", appends[appends.size() / 2], createMs + showMs, mb(peakRssKb()));
    return 0;
}

struct Result {
    double appendMs = 0;
    double startMs = 0;
    double peakMb = 0;
};

// Starts this program again on `programDir` and echoes what it prints.
bool runChild(const char* self, const QString& programDir, Result& result) {
    const bench::ChildOutput child = bench::runSelf(self, {"--run", programDir.toLocal8Bit().toStdString()});
    const std::string& text = child.text;
    const std::size_t at = text.rfind("result ");
    if (at == std::string::npos) {
        std::fputs(text.c_str(), stdout);
        return false;
    }
    std::fwrite(text.data(), 1, at, stdout);
    return std::sscanf(text.c_str() + at, "result %lf %lf %lf", &result.appendMs, &result.startMs,
                       &result.peakMb) == 3 &&
           child.ok;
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

    struct Case {
        const char* name;
        long entries;           // a log of this many entries
        std::size_t damagedMb;  // or, when not 0, one line of this many MB
    };
    const Case cases[] = {
        {"1,000 entries", 1000, 0}, {"100,000 entries", 100000, 0}, {"1,000,000 entries", 1000000, 0},
        {"one 50 MB line", 0, 50},  {"same size in entries", 0, 0},  // entries filled in below
    };
    std::vector<Result> results;
    std::size_t damagedBytes = 0;
    for (const Case& c : cases) {
        const QString programDir = temp.path() + "/prog";
        QDir(programDir).removeRecursively();
        QDir().mkpath(programDir);
        std::string log;
        if (c.damagedMb) {
            log = makeDamagedLog(c.damagedMb * 1000 * 1000);
            damagedBytes = log.size();
        } else {
            const std::size_t entryBytes = makeLog(4).size() / 4;
            log = makeLog(c.entries ? c.entries : static_cast<long>(damagedBytes / entryBytes));
        }
        if (!writeAll(programDir + "/rxsms.dat", log)) {
            std::fprintf(stderr, "cannot write the log\n");
            return 1;
        }
        std::printf("%s: rxsms.dat of %.1f MB\n", c.name, static_cast<double>(log.size()) / 1e6);
        log = std::string();
        Result r;
        if (!runChild(argv[0], programDir, r)) {
            std::fprintf(stderr, "the run for %s failed\n", c.name);
            return 1;
        }
        results.push_back(r);
    }

    std::printf("\n%-22s %14s %14s %14s\n", "", "append+save", "start-up", "peak RSS");
    for (std::size_t i = 0; i < results.size(); ++i)
        std::printf("%-22s %11.2f ms %11.1f ms %11.1f MB\n", cases[i].name, results[i].appendMs,
                    results[i].startMs, results[i].peakMb);
    const double growth = results[2].appendMs / results[0].appendMs;
    std::printf("append cost, 1,000,000 entries over 1,000: %.2fx %s\n", growth,
                growth <= 2 ? "(flat: within 2x)" : "(GROWS: over 2x)");
    std::printf("start-up, one 50 MB line over the same size in entries: %.2fx\n",
                results[3].startMs / results[4].startMs);
    return 0;
}
