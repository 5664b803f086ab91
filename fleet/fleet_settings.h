// Where the fleet's database is and what this station is called in it, from
// the settings store (section FLEET): "Database" is a libpq connection string
// (keywords or a postgresql:// address; empty or absent: no fleet, nothing
// changes), "Station" the station's name in the fleet (the host name when
// absent). A password never lives in the settings file: a string that holds
// one is refused, and the password comes from libpq's password file
// (~/.pgpass) or service file instead.
#pragma once

#include <string>

namespace quorvin {

struct FleetSettings {
    std::string database;  // the connection string, UTF-8; empty: no fleet
    std::string station;   // UTF-8, never empty when `database` is set
    std::string error;     // why the fleet cannot be used (Spanish, UTF-8); empty when it can
    bool on() const { return !database.empty() && error.empty(); }
};

inline constexpr char kFleetSection[] = "FLEET";

// Checks a connection string: empty when it can be used, otherwise why not
// (a password in it, or a string libpq cannot read). The text never repeats
// the string.
std::string connectionStringProblem(const std::string& database);

// Longest station name, in characters.
inline constexpr int kMaxStationName = 64;
// Checks a station name: empty when it can be used.
std::string stationNameProblem(const std::string& name);

FleetSettings readFleetSettings();

}  // namespace quorvin
