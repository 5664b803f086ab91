#include "inbox/pdu_settings.h"

#include <algorithm>

#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {

PduSettings pduSettingsFromStore() {
    PduSettings settings;
    // "PDU" in any letter case, blanks around it ignored.
    if (equalsIgnoreCaseCp1252(trimControl(appRegReadString(kModemSection, "Format")), "PDU"))
        settings.format = MessageFormat::Pdu;
    const std::int32_t hours = appRegReadDword(kModemSection, "PartWaitHours");
    // At most a year: a longer wait is a typing slip, not a choice.
    if (hours > 0) settings.partWaitSeconds = std::int64_t{std::min(hours, 24 * 366)} * 3600;
    return settings;
}

}  // namespace quorvin
