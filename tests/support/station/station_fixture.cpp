/*
 * Replaces and starts the station under test, and drops it before the base TearDown takes the
 * modem and the settings away.
 */
#include "tests/support/station/station_fixture.h"

#include "settings/port_names.h"
#include "settings/registry.h"

namespace quorvin::testing {

StationFixture::StationFixture(ModemLine line) : ModemLineFixture(line) {}

void StationFixture::SetUp() {
    ModemLineFixture::SetUp();
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 0));
}

void StationFixture::TearDown() {
    station_.reset();
    ModemLineFixture::TearDown();
}

Station& StationFixture::start(StationView& view) {
    // The old station must let go of the modem before the next one opens it.
    station_.reset();
    std::unique_ptr<ModemPort> port = makePort();
    station_ = std::make_unique<Station>(programDir(), view, std::move(port), *clock_);
    station_->tickTimer().setInterval(24 * 3600 * 1000);
    station_->start(kPortCount);
    return *station_;
}

}  // namespace quorvin::testing
