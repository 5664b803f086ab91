// Where the outgoing spool is and how it retries, from the settings store
// (section SPOOL): "Folder" (empty or absent: no spool), "Tries" (tries of a
// message the modem does not take, 3 when absent or 0) and "RetryPause"
// (seconds between them, 10 when absent or 0) and "MaxParts" (parts of one
// message at most, 255 when absent, 0 or more). Quorvin and quorvin-enviar
// read the same values.
#pragma once

#include <string>

#include "outbox/spool.h"

namespace quorvin {

struct SpoolSettings {
    std::string folder;  // UTF-8 path; empty: the spool is off
    SpoolLimits limits;
    std::string error;  // why the folder setting cannot be used (Spanish, UTF-8); empty when it can
};

SpoolSettings readSpoolSettings();

inline constexpr char kSpoolSection[] = "SPOOL";

}  // namespace quorvin
