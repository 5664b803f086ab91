/*
 * Alternates spool messages and ticks on a single-shot timer, one step per timeout. While more
 * work or a kept tick remains, the timer is started again.
 */
#include "station/spool_pacer.h"

#include <QElapsedTimer>

#include "platform/flag_scope.h"

namespace quorvin {

SpoolPacer::SpoolPacer(Hooks hooks) : hooks_(std::move(hooks)) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { hooks_.guarded([this] { next(); }); });
}

bool SpoolPacer::keepTick() {
    if (!sending_) return false;
    tickKept_ = true;
    return true;
}

bool SpoolPacer::send() {
    QElapsedTimer took;
    took.start();
    FlagScope out(sending_);
    const bool more = hooks_.step();
    lastMessageMs_ = took.elapsed();
    return more;
}

void SpoolPacer::cycleEnded(bool more) {
    if (more || tickKept_) queue();
}

void SpoolPacer::next() {
    // After a 700 ms message, a tick due in 400 ms goes first.
    if (tickKept_ || (lastMessageMs_ > 0 && hooks_.tickDueWithin(lastMessageMs_))) {
        // Its cycle's end queues what follows.
        tickKept_ = false;
        // Cleared before the tick, or cycleEnded would see the flag and queue again with nothing
        // to send.
        hooks_.tick();
        return;
    }
    if (!hooks_.mayGo()) return;
    bool more = false;
    const bool ran = hooks_.betweenCycles([this, &more] { more = send(); });
    if (tickKept_ || (ran && more)) queue();
}

}  // namespace quorvin
