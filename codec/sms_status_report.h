// Status reports of sent messages: the SMS-STATUS-REPORT of 3GPP TS 23.040
// (9.2.2.3) as PDU mode shows it, and the same fields as text mode prints
// them (3GPP TS 27.005), read into one value. Its status octet (TP-ST) says
// whether the message reached the phone, is still being tried, or will not
// arrive, and why, in Spanish words.
//   +CDS: 25
//   07914356060013F1065A098136397339F7219011700463802190117004638030
//   +CDS: 6,90,"639337937",129,"12/09/11,07:40:36+08","12/09/11,07:40:36+08",48
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

struct SmsStatusReport {
    int reference = 0;          // TP-MR of the message it reports on, 0 to 255
    QString recipient;          // "+34600111222" or "600111222"
    std::string serviceStamp;   // when the centre took the message, as text mode prints it
    std::string dischargeTime;  // when the status below came about, likewise
    int status = 0;             // TP-ST, 0 to 255
    bool operator==(const SmsStatusReport&) const = default;
};

// What a status says of the message.
enum class DeliveryState {
    Delivered,  // the phone has it (or the centre handed it on and cannot confirm)
    Pending,    // the centre is still trying
    Failed,     // the centre has given up
};

// The class of TP-ST: 0x00-0x1F completed, 0x20-0x3F temporary error with the
// centre still trying, 0x40-0x5F permanent error, 0x60-0x7F temporary error
// with the centre no longer trying. Reserved values from 0x80 are read as
// the error the centre no longer tries ("service rejected").
DeliveryState deliveryStateOf(int status);
// The status in Spanish words, for the operator: "entregado", "pendiente:
// teléfono ocupado", "fallido: validez vencida", ...
QString deliveryStatusText(int status);

// Reads one PDU line (hex digits of either case, blanks and control bytes at
// both ends ignored). `tpduLength` is the <length> the modem gave with it
// (octets after the service-centre field): when the line holds exactly that
// many octets it has no service-centre field, as some modems print +CDS.
// Without a length the field must be there, as in a listing: a received
// message is never read as a report that way. std::nullopt for anything
// that is not a whole SMS-STATUS-REPORT.
std::optional<SmsStatusReport> decodeSmsStatusReport(std::string_view hexLine,
                                                     std::optional<int> tpduLength = std::nullopt);

// Whether a PDU line holds an SMS-STATUS-REPORT (read as decodeSmsStatusReport does).
inline bool isSmsStatusReport(std::string_view hexLine, std::optional<int> tpduLength = std::nullopt) {
    return decodeSmsStatusReport(hexLine, tpduLength).has_value();
}

// Text mode: the fields <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st> as +CDS:
// prints them, and as +CMGR: and +CMGL: print them after the status (and
// index) of a stored report. `fields` starts at <fo>. std::nullopt when
// they are not those of a status report.
//   6,233,"+34600111222",145,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",0
std::optional<SmsStatusReport> parseTextStatusReport(std::string_view fields);

// +CDS: <length>  (PDU mode: the PDU follows on the next line)
// or +CDS: <fo>,<mr>,... (text mode, all on one line). The length for the
// first; std::nullopt for anything else.
std::optional<int> parseCdsPduLength(std::string_view line);

// +CDSI: <mem>,<index>                 e.g.  +CDSI: "SR",3
struct StoredReport {
    std::string storage;  // "SR", "SM", "ME"
    int index = 0;
    bool operator==(const StoredReport&) const = default;
};
std::optional<StoredReport> parseCdsi(std::string_view line);

// Builds an SMS-STATUS-REPORT line with an empty service-centre field ("00"
// first), for the simulated modem. `stamp` and `discharge` as text mode
// prints them; the recipient as encodeSmsSubmit takes a number.
std::optional<std::string> encodeSmsStatusReport(const SmsStatusReport& report);

}  // namespace quorvin
