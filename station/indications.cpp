#include "station/indications.h"

#include <QString>

#include "platform/text.h"

namespace quorvin {
namespace {

// <mode> 2: indications buffered while the line is busy with a command and
// given after it (3GPP TS 27.005 3.4.1). The lines asking for status
// reports come first, shown at once and then stored; the last asks for
// new-message indications alone.
constexpr const char* kWithReports[] = {"AT+CNMI=2,1,0,1,0", "AT+CNMI=2,1,0,2,0"};
constexpr const char* kNewMessagesOnly = "AT+CNMI=2,1,0,0,0";

}  // namespace

void Indications::setUp(CommandChannel& channel, unsigned long spell) {
    if (done_ && spell == spell_) return;
    done_ = true;
    spell_ = spell;
    bool reportsTaken = false;
    if (wantReports_)
        for (const char* command : kWithReports)
            if (channel.sendAndWait(command).result == SendResult::Ok) {
                reportsTaken = true;
                break;
            }
    announcing_ = reportsTaken || channel.sendAndWait(kNewMessagesOnly).result == SendResult::Ok;
    tell(wantReports_ && !reportsTaken, !announcing_);
}

void Indications::tell(bool reportsRefused, bool announcingRefused) {
    // Told when it becomes so, not at every link.
    const bool newReports = reportsRefused && !reportsRefused_;
    const bool newAnnouncing = announcingRefused && !announcingRefused_;
    reportsRefused_ = reportsRefused;
    announcingRefused_ = announcingRefused;
    QString line;
    if (newReports && announcingRefused)
        line = QString::fromUtf8(
            "El módem no acepta AT+CNMI: los mensajes se envían sin pedir informes de entrega y los SMS "
            "nuevos se leen en el ciclo de cada segundo.");
    else if (newReports)
        line = QString::fromUtf8(
            "El módem no acepta AT+CNMI para dar informes de entrega: los mensajes se envían sin pedirlos.");
    else if (newAnnouncing)
        line = QString::fromUtf8(
            "El módem no acepta AT+CNMI para avisar de los SMS nuevos: se leen en el ciclo de cada segundo.");
    if (!line.isEmpty()) log_.addTrafficLine(toCp1252Visible(line), LogColour::Failure);
}

}  // namespace quorvin
