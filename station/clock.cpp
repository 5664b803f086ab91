/*
 * Hands every caller the same stateless clock object, built on the first call.
 */
#include "station/clock.h"

namespace quorvin {

namespace {

struct SystemClock final : StationClock {
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace

StationClock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace quorvin
