/*
 * Builds the row a fleet shows for its station from the link keeper's lamp and reason. Two
 * switches turn those enums into fixed Spanish words, and fleetStateOf joins them with the
 * described reason, the signal caption and the last contact. Nothing is kept between calls.
 */
#include "station/fleet_wiring.h"

#include "platform/text.h"

namespace quorvin {

namespace {

const char* lampName(Lamp lamp) {
    switch (lamp) {
        case Lamp::Red:
            return "rojo";
        case Lamp::Yellow:
            return "amarillo";
        case Lamp::Lime:
            return "verde";
    }
    return "";
}

// Both point at string literals, so a copy owns nothing and cannot dangle.
struct SimAndNetwork {
    const char* sim;
    const char* network;
};

// With no default case, a compiler that checks enum switches can point out a LinkState left out
// here; such a value gets the empty pair.
SimAndNetwork simAndNetwork(LinkState state) {
    switch (state) {
        case LinkState::NoChoice:
        case LinkState::Missing:
        case LinkState::Busy:
        case LinkState::NoPermission:
        case LinkState::CannotOpen:
        case LinkState::Lost:
        case LinkState::Opened:
        case LinkState::Silent:
            // Empty means nothing is told of the SIM, unlike "sin SIM", which says it is missing.
            return {"", ""};
        case LinkState::SimMissing:
            return {"sin SIM", ""};
        case LinkState::SimPin:
            return {"espera el PIN", ""};
        case LinkState::SimPuk:
            return {"espera el PUK", ""};
        case LinkState::SimCode:
            return {"espera un código", ""};
        case LinkState::SimFailure:
            return {"falla", ""};
        case LinkState::SimBusy:
            return {"ocupada", ""};
        case LinkState::NotRegistered:
            return {"lista", "no registrada"};
        case LinkState::Searching:
            return {"lista", "buscando red"};
        case LinkState::Denied:
            return {"lista", "registro denegado"};
        case LinkState::Answering:
            return {"lista", "registrada"};
    }
    return {"", ""};
}

}  // namespace

FleetStationState fleetStateOf(const LinkKeeper& link, const std::string& signalCaption,
                               std::optional<std::int64_t> lastContactMs) {
    const SimAndNetwork sn = simAndNetwork(link.reason().state);
    // The caption goes from Windows-1252 to UTF-8 by way of QString; an absent last contact stays
    // absent.
    return {lampName(link.lamp()),
            describeLink(link.reason()).toStdString(),
            fromCp1252(signalCaption).toStdString(),
            sn.sim,
            sn.network,
            lastContactMs};
}

}  // namespace quorvin
