// The settings file's MODEM section: how messages go to and come from the
// modem. "Format" = "PDU" drives the modem in PDU mode (Unicode, names as
// senders, long messages); anything else, or nothing, is text mode as ever.
// "PartWaitHours" (a dword; absent or 0 is 24) is how long the parts of a
// long message are waited for before it is logged with what came.
#pragma once

#include <cstdint>

#include "modem/sms_submit.h"

namespace quorvin {

inline constexpr char kModemSection[] = "MODEM";

struct PduSettings {
    MessageFormat format = MessageFormat::Text;
    std::int64_t partWaitSeconds = 24 * 3600;
};

PduSettings pduSettingsFromStore();

}  // namespace quorvin
