// Finding messages in a received log of 1,000,000 entries: the time to index
// the log (once, at load), a search for each kind of query the operator types
// (a rare sender, a word in many texts, a word with an accent, one that is in
// no message), the cost of indexing one entry appended at the end, and the
// index's size next to the log's. A search must stay well under the time
// between two key presses (about 100 ms).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "inbox/sms_export.h"
#include "inbox/sms_log.h"
#include "inbox/sms_search.h"

namespace {

using bench::ms;

constexpr long kEntries = 1000000;
constexpr int kRuns = 5;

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
    log.reserve(static_cast<std::size_t>(entries) * 130);
    char sender[32];
    for (long i = 0; i < entries; ++i) {
        std::snprintf(sender, sizeof sender, "+54911%08ld", i % 100000);
        log += quorvin::formatSmsEntry(sender, "26/12/15,08:12:40-12", bodies[i % 4]);
    }
    return log;
}

// The median of kRuns searches, and how many entries matched.
std::pair<double, std::size_t> timeSearch(const quorvin::SmsSearch& search, const QString& query) {
    std::vector<double> times;
    std::size_t found = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        found = search.find(query).size();
        times.push_back(ms(clock));
    }
    std::sort(times.begin(), times.end());
    return {times[kRuns / 2], found};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string log = makeLog(kEntries);

    quorvin::SmsSearch search(log);
    QElapsedTimer clock;
    clock.start();
    search.reset();
    const double indexMs = ms(clock);
    std::printf("log: %ld entries, %.1f MB\n", kEntries, static_cast<double>(log.size()) / 1e6);
    std::printf("index: %.0f ms\n", indexMs);

    const QString queries[] = {QStringLiteral("+5491100012345"), QStringLiteral("alarma"),
                               QStringLiteral("SEÑAL"),          QStringLiteral("bateria 87"),
                               QStringLiteral("inexistente"),    QStringLiteral("a")};
    double worst = 0;
    for (const QString& query : queries) {
        const auto [time, found] = timeSearch(search, query);
        worst = std::max(worst, time);
        std::printf("search %-16s %7zu found  %6.1f ms (median of %d)\n", qPrintable(query), found, time,
                    kRuns);
    }

    log += quorvin::formatSmsEntry("+5491155550100", "26/12/15,08:12:41-12", "ALARMA PUERTA");
    clock.restart();
    search.extend();
    std::printf("one entry appended: %.3f ms\n", ms(clock));

    clock.restart();
    const std::string csv = quorvin::smsCsv(search, search.find(QStringLiteral("alarma")));
    std::printf("CSV of the matches of \"alarma\": %.0f ms, %.1f MB\n", ms(clock),
                static_cast<double>(csv.size()) / 1e6);

    std::printf("worst search: %.1f ms %s\n", worst, worst < 100 ? "(under 100 ms)" : "(OVER 100 ms)");
    return worst < 100 ? 0 : 1;
}
