// What several benchmarks share: milliseconds of a clock, the peak resident
// size, and running this program again in a fresh process to read what it
// prints (so that one measurement's memory and caches do not reach the next).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

inline double ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// The peak resident size of this program image (VmHWM): unlike getrusage's,
// it starts afresh at exec, whatever the parent held.
inline long peakRssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// What `self args...` printed on its standard output; `ok` tells whether it
// exited with status 0.
struct ChildOutput {
    std::string text;
    bool ok = false;
};

inline ChildOutput runSelf(const char* self, std::initializer_list<std::string> args) {
    ChildOutput result;
    int out[2];
    if (::pipe(out) != 0) return result;
    std::vector<const char*> argv{self};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(self, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        result.text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

}  // namespace bench
