/*
 * Ties the spool to the settings, the modem channel and the traffic log: step passes the spool the
 * time while the port is open, and the spool's report lines come back through spoolLine.
 */
#include "outbox/spool_service.h"

#include <QString>

#include "platform/text.h"

namespace quorvin {
namespace {

// Steady time does not jump when the wall clock is set, but its epoch is arbitrary: only
// differences between values mean anything.
std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<SpoolService> SpoolService::fromSettings(CommandChannel& channel, TrafficView& log,
                                                         MessageFormat format) {
    const SpoolSettings settings = readSpoolSettings();
    // Logged before the null return below, because readSpoolSettings clears a folder it refuses
    // and the reason would otherwise be lost.
    if (!settings.error.empty())
        log.addTrafficLine(toCp1252(QString::fromStdString("Cola de envío: " + settings.error + ".")),
                           LogColour::Failure);
    if (settings.folder.empty()) return nullptr;
    return std::make_unique<SpoolService>(settings.folder, settings.limits, channel, log, format);
}

// spool_ is built last, as it is given sender_ and this object as its report; the members'
// declaration order must keep it so.
SpoolService::SpoolService(const std::string& folder, const SpoolLimits& limits, CommandChannel& channel,
                           TrafficView& log, MessageFormat format)
    : log_(log),
      channel_(channel),
      sender_(channel, log, format, limits.maxParts),
      spool_(folder, limits, sender_, *this) {}

SpoolStep SpoolService::step() { return channel_.portOpen() ? spool_.step(monotonicMs()) : SpoolStep::Idle; }

void SpoolService::spoolLine(std::string_view line, bool failure) {
    // File names and reasons come from outside: the log shows them as plain
    // text, and a character the log's encoding lacks as '?'.
    log_.addTrafficLine(toCp1252(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))),
                        failure ? LogColour::Failure : LogColour::Message);
}

}  // namespace quorvin
