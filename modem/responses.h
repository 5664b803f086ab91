// Parsers for the information responses the supervision cycle reads: signal
// quality, message storage, unread message listing and the new-message
// indication. One function per reply; each takes one whole line. Modem text
// is data: a line a parser cannot read gives an empty or partial result, never
// an exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

// The information responses we act on, told apart by their first characters
// (byte for byte, case-sensitive).
enum class InfoResponse { ListEntry, NewMessage, Storage, Signal, SimStatus, Registration, Other };
InfoResponse classifyInfoResponse(std::string_view line);

// +CSQ: <rssi>,<ber>                  e.g.  +CSQ: 17,99
// The caption of the signal display (Windows-1252 bytes): "Sin señal" for 99
// or more, "-51 o >" for 31 or more, "-113 o <" for 0 (and for a reply
// without a number), otherwise "-" and the digits of 113 - 2 * rssi.
std::string signalCaption(std::string_view line);

// +CPMS: <mem1>,<used1>,<total1>,...  e.g.  +CPMS: "SM",3,30,"SM",3,30,"SM",3,30
// Used is the number after the first comma, total the number after the next
// comma. A missing comma leaves that number (and the ones after it) unread.
struct StorageReport {
    std::optional<int> used;
    std::optional<int> total;
    friend bool operator==(const StorageReport&, const StorageReport&) = default;
};
StorageReport parseCpms(std::string_view line);
// The storage the listings read: the first name the reply to AT+CPMS? gives
// ("SM" in the line above); nullopt for a reply that names none (the set
// command's "+CPMS: 3,30,3,30,3,30") or a name longer than four bytes.
std::optional<std::string> parseCpmsStorage(std::string_view line);

// +CMGL: <index>,"REC UNREAD","<oa>",[<alpha>],"<scts>"
//   e.g.  +CMGL: 1,"REC UNREAD","+34600111222",,"24/01/05,10:30:00+04"
// Sender and stamp of an unread entry, each at most kListFieldBytes bytes and
// cut at its first double quote. The stamp is the first quoted field after the
// sender, so an entry with a phone-book name yields the name there. Blanks
// between a comma and a quoted field are skipped, as some modems write them:
//   +CMGL: 1,"REC UNREAD", "+6287832061779", , "09/04/02,18:26:00+28"
// An unread entry whose status is not followed by a quoted sender gives an
// empty sender. Entries of any other status give nullopt.
struct UnreadEntry {
    std::string sender;
    std::string stamp;
    friend bool operator==(const UnreadEntry&, const UnreadEntry&) = default;
};
constexpr std::size_t kListFieldBytes = 31;
std::optional<UnreadEntry> parseCmglUnread(std::string_view line);

// +CMGL: <index>,"REC READ","<oa>",[<alpha>],"<scts>"
// Sender and stamp of a read entry, read as those of an unread entry are.
std::optional<UnreadEntry> parseCmglRead(std::string_view line);

// The storage index of a listing entry (text or PDU mode): the number after
// "+CMGL:"; nullopt when there is none.
std::optional<int> parseCmglIndex(std::string_view line);
// Text mode with the header details on (AT+CSDH=1): the entry ends with
// <tooa>,<length>, two numbers after the stamp's closing quote, and the text
// that follows is <length> characters long.
//   +CMGL: 1,"REC UNREAD","+31628870634",,"11/01/09,10:26:26+04",145,4
// nullopt when the entry does not end so (the details are off).
std::optional<int> parseCmglTextLength(std::string_view line);

// PDU mode: +CMGL: <index>,<stat>,[<alpha>],<length>, the PDU on the next line
//   e.g.  +CMGL: 2,0,,39
// The index and the numeric status (0 received unread, 1 received read, 2 and
// 3 stored, 4 all); nullopt when the status is not a number (a text-mode entry).
struct PduEntry {
    int index = 0;
    int stat = 0;
    friend bool operator==(const PduEntry&, const PduEntry&) = default;
};
constexpr int kPduStatUnread = 0;
constexpr int kPduStatRead = 1;
std::optional<PduEntry> parseCmglPdu(std::string_view line);

// +CMTI: <mem>,<index>                e.g.  +CMTI: "SM",3
bool isCmti(std::string_view line);
// The storage index a new-message indication announces: the number after its
// last comma (blanks before it skipped); nullopt when there is none.
std::optional<int> parseCmtiIndex(std::string_view line);

// +CME ERROR: <err>  (3GPP TS 27.007)  e.g.  +CME ERROR: 10
// +CMS ERROR: <err>  (3GPP TS 27.005)  e.g.  +CMS ERROR: 321
// Extended errors: final result codes, like "ERROR"; no OK or ERROR follows.
bool isExtendedError(std::string_view line);

// What the modem says unasked, whatever command is waiting: a new message
// ("+CMTI:"), a status report ("+CDS:", "+CDSI:"), a call ("RING",
// "+CRING:"). Such a line belongs to no command's answer.
bool isUnsolicited(std::string_view line);

// +CPIN: <code>                       e.g.  +CPIN: READY, +CPIN: SIM PIN
// or the error AT+CPIN? ends with     e.g.  +CME ERROR: 10 (SIM not inserted)
// What the SIM lets the modem do. SIM PIN2 and SIM PUK2 lock only the fixed
// dialling numbers, not reception: ready. Other codes (PH-SIM PIN, ...) ask
// for a code. Error 10 SIM not inserted, 11 PIN, 12 PUK, 13 failure, 14 busy,
// in numbers or in words (AT+CMEE=2); nullopt for anything else.
enum class SimState { Ready, Pin, Puk, OtherCode, Missing, Failure, Busy };
std::optional<SimState> parseCpinQuery(std::string_view line);

// +CREG: <n>,<stat>[,<lac>,<ci>[,<act>]]   e.g.  +CREG: 0,1
// The registration status; blanks are skipped and a reply without <n>
// (+CREG: 5, +CREG: 1,"00C3","0000D2A1") is read too. 6 and 9 (SMS only,
// home) count as home, 7 and 10 as roaming, 8 (emergency only) as not
// registered; nullopt for a reply that cannot be read.
enum class Registration { NotRegistered = 0, Home = 1, Searching = 2, Denied = 3, Unknown = 4, Roaming = 5 };
std::optional<Registration> parseCregQuery(std::string_view line);

// +CSMP: <fo>,<vp>,<pid>,<dcs>   e.g.  +CSMP: 17,167,0,0
// Text mode's submission parameters, each a number up to 255; nullopt for
// anything else (an absolute validity period in quotes, a field missing),
// as those cannot be set back as they were.
struct SubmitParameters {
    int firstOctet = 17;
    int validity = 167;
    int protocol = 0;
    int coding = 0;
    bool operator==(const SubmitParameters&) const = default;
};
std::optional<SubmitParameters> parseCsmpQuery(std::string_view line);

}  // namespace quorvin
