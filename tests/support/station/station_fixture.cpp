#include "tests/support/station/station_fixture.h"

#include "settings/port_names.h"
#include "settings/registry.h"

namespace quorvin::testing {

StationFixture::StationFixture(ModemLine line) : ModemFixture(line == ModemLine::Terminal), line_(line) {}

void StationFixture::SetUp() {
    ModemFixture::SetUp();
    // The link looks for the device before it opens the port: in memory, a
    // name that is there.
    if (line_ == ModemLine::InMemory) mapPort(1, "/dev/null");
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 0));
}

void StationFixture::TearDown() {
    station_.reset();
    port_ = nullptr;
    ModemFixture::TearDown();
}

Station& StationFixture::start(StationView& view) {
    station_.reset();
    port_ = nullptr;
    std::unique_ptr<ModemPort> port;
    if (line_ == ModemLine::InMemory) {
        auto memory = std::make_unique<EnginePort>(modem_);
        memory->setDelayMs(delayMs_);
        port_ = memory.get();
        port = std::move(memory);
    }
    station_ = std::make_unique<Station>(programDir(), view, std::move(port), *clock_);
    station_->tickTimer().setInterval(24 * 3600 * 1000);
    station_->start(kPortCount);
    return *station_;
}

Commands StationFixture::tick() {
    clearLog();
    station_->tick();
    return commands();
}

Commands StationFixture::commands() const { return sim_ ? sim_->commands() : modem_.commands(); }

bool StationFixture::received(std::string_view command) const {
    for (const std::string& c : commands())
        if (c == command) return true;
    return false;
}

std::vector<modemsim::StoredMessage> StationFixture::stored() const {
    return sim_ ? sim_->messages() : modem_.messages();
}

std::vector<modemsim::Submission> StationFixture::submitted() const {
    return sim_ ? sim_->submitted() : modem_.submitted();
}

void StationFixture::clearLog() {
    if (sim_)
        sim_->clearLog();
    else
        modem_.clearLog();
}

int StationFixture::receiveMessage(const std::string& sender, const std::string& stamp,
                                   const std::string& body) {
    const int index = modem_.addMessage("REC UNREAD", sender, stamp, body);
    if (index >= 0 && modem_.announcesNewMessages()) injectLine("+CMTI: \"SM\"," + std::to_string(index));
    return index;
}

void StationFixture::injectLine(std::string_view line) {
    if (EnginePort* port = memoryPort()) port->announce(line);
}

void StationFixture::setDelayMs(int ms) {
    delayMs_ = ms;
    if (EnginePort* port = memoryPort()) port->setDelayMs(ms);
}

}  // namespace quorvin::testing
