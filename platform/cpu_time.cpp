/*
 * Sums user and system time across all threads of the process, joining whole seconds and
 * microseconds into one double.
 */
#include "platform/cpu_time.h"

#include <sys/resource.h>

namespace quorvin {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace quorvin
