// One listing of 200 unread messages into rxsms.dat, saved as the program
// saves a listing (kept while it comes, one sync at its end), against the
// physical limit: the same bytes appended with one write and one sync. At a
// log of 1,000 and of 1,000,000 entries; each figure the best of 5 runs.
//
//   group_commit_bench [entries...]   1000 and 1000000 by default
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "inbox/received_log.h"
#include "inbox/sms_log.h"

namespace {

constexpr int kListing = 200;
constexpr int kRuns = 5;

struct NoView final : quorvin::ReceivedLogView {
    void smsLogAppended() override {}
    void smsLogReloaded() override {}
    void smsLogProblem(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void smsLogRecovered(const QString&) override {}
    void smsLogLostAtClose(const QString&) override {}
    void smsLogNote(const QString&) override {}
};

quorvin::ReceivedMessage message(long i) {
    return {"+34600" + std::to_string(100000 + i), "26/12/15,10:30:00-12",
            "ALARMA " + std::to_string(i) + "\r\nSector 2, bomba 3: presion 2,5 bar"};
}

std::string existingLog(long entries) {
    std::string text;
    for (long i = 0; i < entries; ++i) {
        const auto m = message(i);
        text += quorvin::formatSmsEntry(m.sender, m.stamp, m.body);
    }
    return text;
}

void writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        std::exit(1);
    file.flush();
    ::fsync(file.handle());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {1000, 1000000};
    QTemporaryDir dir(QStringLiteral("bench-group-commit-XXXXXX"));  // on this machine's disk, not /tmp
    if (!dir.isValid()) return 1;
    const QString path = dir.filePath(QStringLiteral("rxsms.dat"));
    NoView view;

    std::printf("%d messages of one listing appended to rxsms.dat, best of %d runs\n", kListing, kRuns);
    for (const long entries : sizes) {
        const std::string before = existingLog(entries);
        std::string listing;
        for (int i = 0; i < kListing; ++i) {
            const auto m = message(entries + i);
            listing += quorvin::formatSmsEntry(m.sender, m.stamp, m.body);
        }
        double grouped = 1e300;
        double limit = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            // As a listing: kept while it comes, one save at its end.
            writeFile(path, before);
            quorvin::ReceivedLog log(view);
            log.load(path);
            QElapsedTimer clock;
            clock.start();
            log.holdSaves(true);
            for (int i = 0; i < kListing; ++i) log.logReceivedSms(message(entries + i));
            log.holdSaves(false);
            grouped = std::min(grouped, bench::ms(clock));

            // The limit: the same bytes, one write, one sync.
            writeFile(path, before);
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            clock.restart();
            if (::write(fd, listing.data(), listing.size()) != static_cast<ssize_t>(listing.size()) ||
                ::fdatasync(fd) != 0)
                return 1;
            limit = std::min(limit, bench::ms(clock));
            ::close(fd);
        }
        std::printf("%8ld entries before: grouped %.2f ms, one write and one sync %.2f ms: %.2fx\n", entries,
                    grouped, limit, grouped / limit);
    }
    return 0;
}
