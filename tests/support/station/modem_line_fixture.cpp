/*
 * Sends each question or action to sim_ when the base fixture made one, and to modem_ otherwise,
 * so a test is written the same way for both. In memory, makePort hands the station a port on
 * modem_ and keeps a plain pointer to it. Lines and delays that come later reach that port through
 * memoryPort, which gives null once the station is gone.
 */
#include "tests/support/station/modem_line_fixture.h"

namespace quorvin::testing {

ModemLineFixture::ModemLineFixture(ModemLine line) : ModemFixture(line == ModemLine::Terminal), line_(line) {}

void ModemLineFixture::SetUp() {
    ModemFixture::SetUp();
    // The link looks for the device before it opens the port: in memory, a
    // name that is there.
    if (!onTerminal()) mapPort(1, "/dev/null");
}

void ModemLineFixture::TearDown() {
    port_ = nullptr;
    ModemFixture::TearDown();
}

std::unique_ptr<ModemPort> ModemLineFixture::makePort() {
    port_ = nullptr;
    if (onTerminal()) return nullptr;
    auto memory = std::make_unique<EnginePort>(modem_);
    memory->setDelayMs(delayMs_);
    port_ = memory.get();
    return memory;
}

Commands ModemLineFixture::tick() {
    // Cleared first, so the result holds this tick's commands alone; earlier submissions are
    // forgotten too.
    clearLog();
    tickStation();
    return commands();
}

Commands ModemLineFixture::commands() const { return sim_ ? sim_->commands() : modem_.commands(); }

bool ModemLineFixture::received(std::string_view command) const {
    for (const std::string& c : commands())
        if (c == command) return true;
    return false;
}

std::string ModemLineFixture::receivedBytes() const {
    return sim_ ? sim_->receivedBytes() : modem_.receivedBytes();
}

std::vector<modemsim::StoredMessage> ModemLineFixture::stored() const {
    return sim_ ? sim_->messages() : modem_.messages();
}

std::vector<modemsim::Submission> ModemLineFixture::submitted() const {
    return sim_ ? sim_->submitted() : modem_.submitted();
}

void ModemLineFixture::clearLog() {
    if (sim_)
        sim_->clearLog();
    else
        modem_.clearLog();
}

int ModemLineFixture::receiveMessage(const std::string& sender, const std::string& stamp,
                                     const std::string& body) {
    if (sim_) return sim_->receiveMessage(sender, stamp, body);
    // Stored before it is announced, so a station that reads the index at once finds the message.
    const int index = modem_.addMessage("REC UNREAD", sender, stamp, body);
    if (index >= 0 && modem_.announcesNewMessages()) injectLine("+CMTI: \"SM\"," + std::to_string(index));
    return index;
}

void ModemLineFixture::injectLine(std::string_view line) {
    if (sim_)
        sim_->injectLine(std::string(line));
    else if (EnginePort* port = memoryPort())
        port->announce(line);
}

void ModemLineFixture::setDelayMs(int ms) {
    if (sim_) {
        sim_->setDelayMs(ms);
        return;
    }
    // Kept for later ports too: makePort gives it to each new one, so a delay set before the
    // station starts still counts.
    delayMs_ = ms;
    if (EnginePort* port = memoryPort()) port->setDelayMs(ms);
}

}  // namespace quorvin::testing
