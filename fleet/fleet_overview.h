// What a desk shows of its fleet: every station of the database with its
// last state, a station silent for a minute counted as lost (by the
// server's clock, so that the desk's own clock does not matter), the
// outgoing rows by state, and the latest received messages.
#pragma once

#include <string>
#include <vector>

#include "fleet/pg_link.h"

namespace quorvin {

struct FleetStationRow {
    std::string name, lamp, link, signal, sim, network;
    int queue = 0;
    int backlog = 0;
    std::string lastContact;  // "2026-12-18 01:02:03", empty when never
    int silentSeconds = 0;
    bool lost = false;
};

struct FleetMessageRow {
    std::string station, sender, stamp, body, receivedAt;
};

struct FleetOverview {
    std::vector<FleetStationRow> stations;
    std::vector<FleetMessageRow> messages;
    std::vector<std::pair<std::string, int>> outbox;  // state, rows
};

// A station is lost after this long without writing its state.
inline constexpr int kLostAfterSeconds = 60;

// Reads the overview in one round trip of three statements; calls `done`
// with it, or with the error (Spanish) when the query failed.
void readFleetOverview(PgLink& link, int messages,
                       std::function<void(const FleetOverview&, const std::string& error)> done);

}  // namespace quorvin
