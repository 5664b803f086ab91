// What `quorvin-enviar --flota` does: inserts one outgoing row into the
// fleet's database named in the settings (FLEET\Database), for any station or
// for the one named, and says the row's id. A short command, not the desk:
// it waits for the database with libpq's own blocking calls, bounded by a
// connection deadline.
#pragma once

#include <string>

namespace quorvin {

struct FleetRowRequest {
    std::string number;
    std::string text;     // UTF-8, already checked as a spooled text is
    std::string station;  // empty: any station
};

// The id of the row inserted, or empty with `error` (Spanish, UTF-8).
std::string insertFleetRow(const FleetRowRequest& request, std::string& error);

}  // namespace quorvin
