#include "station/spool_pacer.h"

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

void SpoolPacer::next() {
    if (!hooks_.mayGo()) return;
    bool more = false;
    const bool ran = hooks_.betweenCycles([this, &more] {
        FlagScope out(sending_);
        more = hooks_.step();
    });
    if (tickKept_) {
        // Its cycle's tail queues the next message itself.
        tickKept_ = false;
        hooks_.tick();
    }
    if (ran && more) queue();
}

}  // namespace quorvin
