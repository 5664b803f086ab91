// What joins a station to its fleet: saved messages told to several
// listeners in turn (the fleet's queue, then the forwarding program), and
// the station's state as the fleet shows it.
#pragma once

#include <string>
#include <vector>

#include "fleet/fleet_station.h"
#include "inbox/received_log.h"
#include "link/link_keeper.h"

namespace quorvin {

// Tells each saved message to every listener, in the order added.
struct SavedMessageFanOut final : SavedMessageListener {
    void messageSaved(const ReceivedMessage& message) override {
        for (SavedMessageListener* listener : listeners) listener->messageSaved(message);
    }
    std::vector<SavedMessageListener*> listeners;
};

// The state row: the lamp, why, the signal caption, and the SIM and network
// as the lamp's reason tells them.
FleetStationState fleetStateOf(const LinkKeeper& link, const std::string& signalCaption,
                               std::optional<std::int64_t> lastContactMs);

}  // namespace quorvin
