// What a station's start costs the fleet's queue at 1,000, 100,000 and
// 1,000,000 log entries: finding the last entry queued (where it was left),
// then taking the entries after it (three, as after a kill between the log's
// sync and the queue's). For comparison, the rare case of a log that changed
// since (an entry before the mark removed), where the mark is looked for
// among every entry from the end back, and the log emptied ("Borrar SMS"),
// where it is not found at all. The usual case must not grow with the log.
#include <QElapsedTimer>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "fleet/log_tail.h"
#include "inbox/sms_log.h"

namespace {

std::string entry(int n) {
    return quorvin::formatSmsEntry("+54911555" + std::to_string(n % 10000), "26/12/15,10:30:00-12",
                                   "Nivel alto en el tanque " + std::to_string(n) + "\r\nPlanta norte");
}

}  // namespace

int main() {
    using namespace quorvin;
    std::printf("%10s %14s %14s %18s %16s\n", "entries", "mark (ms)", "3 after (ms)", "changed log (ms)",
                "emptied (ms)");
    for (const int entries : {1000, 100000, 1000000}) {
        std::string text;
        for (int i = 0; i < entries; ++i) text += entry(i);
        const LogMark mark = markAtEnd(text);
        for (int i = 0; i < 3; ++i) text += entry(entries + i);

        QElapsedTimer clock;
        clock.start();
        const std::int64_t at = findMark(text, mark);
        const double found = bench::ms(clock);
        clock.restart();
        int after = 0;
        forEachEntryAfter(text, at, [&](const LogTailEntry&) { ++after; });
        const double taken = bench::ms(clock);

        const std::string changed = text.substr(entry(0).size());
        clock.restart();
        const std::int64_t moved = findMark(changed, mark);
        const double rescanned = bench::ms(clock);

        clock.restart();
        const std::int64_t gone = findMark(entry(0), mark);
        const double emptied = bench::ms(clock);

        if (at != mark.end || after != 3 || moved != mark.end - static_cast<std::int64_t>(entry(0).size()) ||
            gone != -1) {
            std::printf("wrong: mark %lld entries after %d moved %lld emptied %lld\n",
                        static_cast<long long>(at), after, static_cast<long long>(moved),
                        static_cast<long long>(gone));
            return 1;
        }
        std::printf("%10d %14.3f %14.3f %18.1f %16.3f\n", entries, found, taken, rescanned, emptied);
    }
    return 0;
}
