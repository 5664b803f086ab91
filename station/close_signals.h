// SIGTERM, SIGINT and SIGHUP close the program the way its window's close
// does; SIGPIPE is ignored (a write to a closed pipe fails instead). The
// signal handler only writes a byte to a pipe (nothing else is safe there);
// a notifier on the pipe's other end runs the close from the event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

namespace quorvin {

class CloseSignals : public QObject {
public:
    // One at a time per process. `close` runs once per signal received; it
    // must tolerate being run again.
    explicit CloseSignals(std::function<void()> close);
    ~CloseSignals() override;
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

private:
    void drain();
    std::function<void()> close_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quorvin
