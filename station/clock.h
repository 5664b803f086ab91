// The time a station stamps things with: its traffic lines, the signal
// history's samples, the received parts' and status reports' ages. The
// computer's clock unless the station is given another, so that a test can
// drive the time.
#pragma once

#include <QDateTime>

namespace quorvin {

struct StationClock {
    virtual ~StationClock() = default;
    virtual QDateTime now() const = 0;
};

// The computer's clock, local time.
StationClock& systemClock();

}  // namespace quorvin
