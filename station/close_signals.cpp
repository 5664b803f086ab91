#include "station/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace quorvin {

namespace {

int pipeEnds[2] = {-1, -1};
// SIGHUP: the terminal or the ssh session that started us went away.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

CloseSignals::CloseSignals(std::function<void()> close) : close_(std::move(close)) {
    if (pipeEnds[0] >= 0) throw std::logic_error("CloseSignals: one at a time");
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("No se pueden atender las señales de cierre");
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    setHandler(onSignal);
    // A closed output pipe (`quorvin --headless | tee`, a journal that went
    // away) makes writes fail with EPIPE, which the writer tells or shrugs
    // off, instead of ending the program without its close.
    std::signal(SIGPIPE, SIG_IGN);
}

CloseSignals::~CloseSignals() {
    setHandler(SIG_DFL);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void CloseSignals::drain() {
    char bytes[16];
    bool any = false;
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) any = true;
    if (any) close_();
}

}  // namespace quorvin
