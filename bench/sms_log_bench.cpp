// Start-up with a large received-message log: a rxsms.dat of 100,000 entries
// (about 15 MB) in a temporary program folder, no port. Measures the window's
// construction plus FormCreate (which loads the log into Memo2), the first
// show, and LogReceivedSms appending one message (view append and atomic save
// of the whole file), with the parts of the load timed on their own.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "inbox/sms_log.h"
#include "platform/text.h"
#include "settings/registry.h"
#include "ui/fonts.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kAppends = 10;

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// Entries as the program writes them, with a mix of one- and two-line bodies
// and Windows-1252 accents.
std::string makeLog(int entries) {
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
    for (int i = 0; i < entries; ++i) {
        std::snprintf(sender, sizeof sender, "+5491155%06d", i);
        std::snprintf(stamp, sizeof stamp, "26/%02d/%02d,%02d:%02d:%02d-12", 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60, (i / 60) % 60);
        log += quorvin::formatSmsEntry(sender, stamp, bodies[i % 4]);
    }
    return log;
}

bool writeAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    qputenv("XDG_RUNTIME_DIR", temp.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (temp.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");

    // COM1, the port chosen when none is stored, leads nowhere: start-up opens no port.
    const std::string nowhere = (temp.path() + "/no-such-port").toStdString();
    quorvin::AppRegWriteValue("PORTS", "COM1", nowhere.c_str(), static_cast<uint32_t>(nowhere.size() + 1),
                              quorvin::REG_SZ);

    const QString programDir = temp.path() + "/prog";
    const QString logPath = programDir + "/rxsms.dat";
    QDir().mkpath(programDir);
    const std::string log = makeLog(kEntries);
    if (!writeAll(logPath, log)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(logPath));
        return 1;
    }
    std::printf("rxsms.dat: %d entries, %.1f MB\n", kEntries, static_cast<double>(log.size()) / 1e6);
    const long rssBefore = peakRssKb();

    QElapsedTimer clock;
    clock.start();
    TMainForm form(nullptr, programDir + "/quorvin");
    const double constructMs = ms(clock);
    form.FormCreate();
    const double startMs = ms(clock);
    if (form.ComPort->Connected()) std::printf("warning: a port was opened\n");
    if (form.smsLog().text().size() != log.size()) {
        std::fprintf(stderr, "the log was not loaded (%zu bytes)\n", form.smsLog().text().size());
        return 1;
    }
    std::printf("start-up (construction %.1f ms + FormCreate %.1f ms): %.1f ms  %s\n", constructMs,
                startMs - constructMs, startMs, startMs < 1000 ? "(under 1 s)" : "(OVER 1 s)");

    clock.restart();
    form.show();
    QApplication::processEvents();
    std::printf("first show and paint: %.1f ms\n", ms(clock));
    const long rssStarted = peakRssKb();

    std::vector<double> appends;
    for (int i = 0; i < kAppends; ++i) {
        clock.restart();
        form.receivedLog().LogReceivedSms("+5491155550100", "26/12/15,10:30:00-12", "ESTADO\r\nSALIDA1 ON");
        appends.push_back(ms(clock));
    }
    std::sort(appends.begin(), appends.end());
    std::printf("LogReceivedSms (append + atomic save of %.1f MB): median %.1f ms, max %.1f ms over %d\n",
                static_cast<double>(QFile(logPath).size()) / 1e6, appends[appends.size() / 2], appends.back(),
                kAppends);
    if (QFile(logPath).size() != static_cast<qint64>(form.smsLog().text().size()))
        std::printf("warning: the file does not hold the log\n");

    std::printf("peak RSS: %.1f MB before the window, %.1f MB after start-up, %.1f MB at the end\n",
                static_cast<double>(rssBefore) / 1024, static_cast<double>(rssStarted) / 1024,
                static_cast<double>(peakRssKb()) / 1024);

    // The parts of the load on their own, each once, in a view of their own.
    {
        QElapsedTimer partClock;
        partClock.start();
        quorvin::SmsLog parts;
        parts.load(logPath);
        const double readMs = ms(partClock);
        partClock.restart();
        QString shown = quorvin::fromCp1252(parts.text());
        shown.remove(QLatin1Char('\r'));
        const double convertMs = ms(partClock);
        QPlainTextEdit view;
        view.setFont(monoFont());
        partClock.restart();
        view.setPlainText(shown);
        const double setTextMs = ms(partClock);
        std::printf(
            "  parts: read + line ends %.1f ms, fromCp1252 + CR removal %.1f ms, setPlainText %.1f ms\n",
            readMs, convertMs, setTextMs);
    }
    return 0;
}
