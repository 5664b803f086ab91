// The check of the read listing after a link failure against a log of
// 1,000,000 entries: the log and its ledger are written beforehand, then the
// recovery opens the ledger (once, at start) and 50 listed read messages are
// checked (40 already logged, 10 not), as the listing after a replug does.
// Measured: the ledger's load, and the time per checked message, next to the
// same check against a 1,000-entry log; the check must not grow with the log.
//
//   relisting_check_bench [entries]      1,000,000 by default
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inbox/read_recovery.h"
#include "inbox/sms_log.h"

namespace {

constexpr int kChecked = 50;
constexpr int kUnlogged = 10;

struct Sink : quorvin::CaptureSink {
    int logged = 0;
    void logReceivedSms(const quorvin::ReceivedMessage&) override { ++logged; }
};

std::string sender(int i) { return "+54911" + std::to_string(50000000 + i); }
std::string stamp(int i) {
    return "26/12/15,10:" + std::to_string(i % 60) + ":" + std::to_string(i % 7) + "-12";
}
std::string body(int i) { return "MENSAJE NUMERO " + std::to_string(i) + " DE LA PRUEBA DE CARGA"; }

struct Figures {
    double loadMs = 0;
    double checkUs = 0;
    int logged = 0;
};

Figures run(int entries) {
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("rxsms.dat"));
    quorvin::SmsLog log;
    // The log and ledger as a program that logged every entry leaves them,
    // cut off in the middle of a listing (the ledger unsure).
    std::string ledger = quorvin::CaptureLedger::textHeaderLine(true);
    for (int i = 0; i < entries; ++i) {
        log.append(quorvin::formatSmsEntry(sender(i), stamp(i), body(i)));
        ledger += quorvin::CaptureLedger::textRecordLine(
            quorvin::CaptureLedger::keyOf({sender(i), stamp(i), body(i)}),
            quorvin::CaptureLedger::State::Logged);
    }
    QFile file(dir.filePath(QStringLiteral("rxsms.ledger")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(ledger.data(), static_cast<qint64>(ledger.size())) != static_cast<qint64>(ledger.size()))
        std::abort();
    file.close();
    // Written in the text form of earlier versions: converted once, as the
    // first start of this version does, before the load that is measured.
    quorvin::CaptureLedger().open(dir.filePath(QStringLiteral("rxsms.ledger")));
    Figures f;
    Sink sink;
    QElapsedTimer clock;
    clock.start();
    quorvin::ReadRecovery recovery(sink, log);
    recovery.openLedger(logPath);
    f.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    clock.restart();
    recovery.readListingStarts();
    for (int k = 0; k < kChecked; ++k) {
        // Logged ones from all over the log, then ones it lacks.
        const int i = k < kChecked - kUnlogged ? (entries / kChecked) * k : entries + k;
        recovery.readMessageListed({sender(i), stamp(i), body(i)});
    }
    f.checkUs = static_cast<double>(clock.nsecsElapsed()) / 1e3 / kChecked;
    f.logged = sink.logged;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const Figures small = run(1000);
    const Figures large = run(entries);
    std::printf("re-listing check of %d read messages (%d not logged):\n", kChecked, kUnlogged);
    std::printf("  1000 entries:  ledger load %.1f ms, %.2f us a message, %d logged\n", small.loadMs,
                small.checkUs, small.logged);
    std::printf("  %d entries: ledger load %.1f ms, %.2f us a message, %d logged\n", entries, large.loadMs,
                large.checkUs, large.logged);
    std::printf("  ratio (large / small, per message): %.2f\n", large.checkUs / small.checkUs);
    const bool ok =
        small.logged == kUnlogged && large.logged == kUnlogged && large.checkUs < 20 * small.checkUs + 50;
    std::printf("%s\n",
                ok ? "the check does not grow with the log" : "PROBLEM: the check grows with the log");
    return ok ? 0 : 1;
}
