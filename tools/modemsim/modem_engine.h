// The simulated modem's behaviour without any I/O: bytes from the terminal go
// in, echo and replies come out. Command lines end at CR; the reply forms are
// the verbose text-mode ones of a GSM modem ("\r\nOK\r\n", "\r\n+CSQ: 23,99\r\n",
// the "\r\n> " prompt of AT+CMGS with no line end after it). The engine keeps the
// modem's little state (echo, text mode, signal, stored messages) and the logs
// that tests read. Not thread-safe: SimModem serialises every call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/modemsim/deliver_pdu.h"

namespace modemsim {

// What the modem answers to a command in place of its usual reply.
class Reply {
public:
    enum class Kind {
        Ok,        // "\r\nOK\r\n"; the command is not carried out
        Error,     // "\r\nERROR\r\n"; the command is not carried out
        Silent,    // nothing at all (the echo still comes); the command is not carried out
        NoPrompt,  // the command is carried out but a "> " prompt is left out
        Raw,       // the given bytes, exactly; the command is not carried out
    };
    static Reply ok() { return Reply(Kind::Ok, {}); }
    static Reply error() { return Reply(Kind::Error, {}); }
    static Reply silent() { return Reply(Kind::Silent, {}); }
    static Reply noPrompt() { return Reply(Kind::NoPrompt, {}); }
    static Reply raw(std::string bytes) { return Reply(Kind::Raw, std::move(bytes)); }
    // One framed line, e.g. line("+CME ERROR: 10") sends "\r\n+CME ERROR: 10\r\n".
    static Reply line(std::string_view text);

    Kind kind() const { return kind_; }
    const std::string& bytes() const { return bytes_; }

private:
    Reply(Kind kind, std::string bytes) : kind_(kind), bytes_(std::move(bytes)) {}
    Kind kind_;
    std::string bytes_;
};

// How an override's text is compared with a received command (letter case ignored).
enum class Match { Exact, Prefix };

struct StoredMessage {
    int index = 0;
    std::string status;  // "REC UNREAD", "REC READ", ...
    std::string sender;
    std::string stamp;
    std::string body;  // as text mode lists it
    // The SMS-DELIVER PDU, hexadecimal, that PDU mode lists; empty: made
    // from the sender, stamp and body (7-bit when they fit, else UCS2).
    std::string pdu;
    // A status report: what text mode lists after its status, e.g.
    // 6,12,"+34600111222",145,"26/12/15,10:30:00+04","26/12/15,10:30:05+04",0
    // (no body line follows); empty for a message.
    std::string reportFields;
    bool operator==(const StoredMessage&) const = default;
};

struct Submission {
    std::string number;  // in PDU mode, the destination read from the PDU
    std::string body;    // the bytes before Ctrl-Z, as received (the PDU's hex in PDU mode)
    bool pdu = false;
    bool operator==(const Submission&) const = default;
};

// A piece of output. The transport may hold replies back (a slow modem) but
// never the echo. A piece with holdMs goes out that much later still.
struct Output {
    std::string bytes;
    bool reply = false;
    int holdMs = 0;
};

// Ways in which real modems depart from the forms the standards print; all
// off by default.
struct Quirks {
    // The "> " prompt of AT+CMGS comes this long after the rest of the reply.
    int promptDelayMs = 0;
    // AT+CMGD of an empty index or one outside the storage answers
    // "+CMS ERROR: 321" (invalid memory index, 3GPP TS 27.005) instead of
    // OK or ERROR.
    bool extendedErrors = false;
    // Listing headers carry a blank after each comma before a quoted field
    // and around the empty name field:
    //   +CMGL: 1,"REC UNREAD", "+5491155550100", , "26/12/15,10:30:00-12"
    bool blanksInHeaders = false;
    // Every line of a listing carries a NUL byte in its middle.
    bool nulNoise = false;
    // The SIM is still busy after power-on: this many message listings
    // (counted from setQuirks) answer "+CMS ERROR: 314" (SIM busy, 3GPP TS
    // 27.005); the storage query answers all the same.
    int simBusyListings = 0;
    // Listings break off with a bare ERROR after this many entries (those
    // listed are marked read, the rest stay as they were); -1 never.
    int listingErrorAfter = -1;
};

// Status reports of submitted messages that asked for one (the request bit
// of a PDU, or AT+CSMP's first octet in text mode), given as AT+CNMI's <ds>
// says: 1 shown at once ("+CDS:"), 2 stored and announced ("+CDSI:"), 0
// (the power-on value) none; in the mode the modem is in, text or PDU.
struct ReportPlan {
    enum class Outcome {
        Delivered,               // one report: received by the phone
        TemporaryThenDelivered,  // the phone busy (0x21), then delivered after as long again
        Failed,                  // validity period expired (0x46)
    };
    Outcome outcome = Outcome::Delivered;
    int delayMs = 500;  // after the submission's "+CMGS:"
};

// A command line after "AT", split the 27.007 way: ATE0 is the basic command
// "E" with argument "0"; AT+CMGL="ALL" is "+CMGL" in set form with argument "\"ALL\"".
struct AtCommand {
    enum class Form { Exec, Read, Test, Set };
    std::string name;  // upper case; empty for a bare "AT"
    Form form = Form::Exec;
    std::string args;
};
// nullopt when the line does not begin with "AT" (in any letter case).
std::optional<AtCommand> parseAtCommand(std::string_view line);

// "\r\n" + text + "\r\n": how the modem frames a line of its own.
std::string framedLine(std::string_view text);

class ModemEngine {
public:
    static constexpr char kCtrlZ = 26;
    static constexpr char kEscape = 27;

    // Handles received bytes in order; appends echo and replies to `out`.
    void feed(std::string_view bytes, std::vector<Output>& out);

    void setEcho(bool on) { echo_ = on; }
    bool echo() const { return echo_; }
    // Text mode (AT+CMGF=1) or PDU mode, in which text-mode listings, reads
    // and submissions answer ERROR; a modem powered on in PDU mode starts so.
    void setTextMode(bool on) { textMode_ = on; }
    bool textMode() const { return textMode_; }
    void setSignal(int rssi) { signal_ = rssi; }
    // The SIM as AT+CPIN? reports it: READY, a PIN wanted, missing
    // (+CME ERROR: 10) or busy (+CME ERROR: 14).
    enum class Sim { Ready, Pin, Missing, Busy };
    void setSim(Sim sim) { sim_ = sim; }
    // The <stat> AT+CREG? reports: 0 not registered, 1 home, 2 searching,
    // 3 denied, 4 unknown, 5 roaming.
    void setRegistration(int stat) { registration_ = stat; }
    void setCapacity(int entries) { capacity_ = entries; }
    // Silent: commands are logged but neither echoed, answered nor carried out.
    void setSilent(bool on) { silent_ = on; }
    // The answer to an AT command the modem does not know; "OK" unless set.
    void setUnknownReply(Reply reply) { unknownReply_ = std::move(reply); }
    void setQuirks(const Quirks& quirks) {
        quirks_ = quirks;
        busyListingsLeft_ = quirks.simBusyListings;
    }
    const Quirks& quirks() const { return quirks_; }
    // Gives status reports when asked; nullopt (the default): never.
    void setReportPlan(std::optional<ReportPlan> plan) { reportPlan_ = plan; }
    // The newest override whose text matches a command wins. A message body is
    // matched as its text followed by Ctrl-Z (byte 26), as the program sends it.
    void overrideReply(std::string_view command, Reply reply, Match match = Match::Exact);
    void clearOverrides() { overrides_.clear(); }

    // Stores a message at the lowest free index and returns it; -1 when full.
    int addMessage(std::string status, std::string sender, std::string stamp, std::string body);
    // Stores a delivery as the network handed it over (UCS2, a name as
    // sender, a part of a long message): PDU mode lists its PDU; text mode
    // lists what 27.005 prints, hex for UCS2 or a header. -1 when full.
    int addDelivery(std::string status, const DeliverSpec& spec);
    std::vector<StoredMessage> messages() const;
    // Whether the modem waits for a message body after the "> " prompt.
    bool inTextEntry() const { return textEntry_; }
    // Whether an arriving message is announced with "+CMTI:": yes until
    // AT+CNMI sets <mt> to 0, again once it sets 1.
    bool announcesNewMessages() const { return announcesNewMessages_; }
    void setAnnouncesNewMessages(bool on) { announcesNewMessages_ = on; }

    const std::vector<std::string>& commands() const { return commands_; }
    const std::string& receivedBytes() const { return received_; }
    const std::vector<Submission>& submitted() const { return submitted_; }
    void clearLog();

private:
    enum class Final { Ok, Error, Prompt, InvalidIndex, SimBusy, NoSim, SimBusyCme };
    struct Response {
        std::vector<std::string> info;
        Final final = Final::Ok;
    };
    struct Override {
        std::string text;  // lower case
        Match match;
        Reply reply;
    };
    using Handler = Response (ModemEngine::*)(const AtCommand&);
    struct CommandEntry {
        std::string_view name;
        Handler handler;
    };
    static const CommandEntry kCommands[];

    void feedCommandByte(char c, std::vector<Output>& out);
    void feedBodyByte(char c, std::vector<Output>& out);
    void runLine(const std::string& line, std::vector<Output>& out);
    void finishBody(std::vector<Output>& out);
    const Override* findOverride(std::string_view command) const;
    static std::string render(const Response& response);

    Response basicAt(const AtCommand& cmd);
    Response echoSwitch(const AtCommand& cmd);
    Response reset(const AtCommand& cmd);
    Response identify(const AtCommand& cmd);
    Response signalQuality(const AtCommand& cmd);
    Response simStatus(const AtCommand& cmd);
    Response registrationStatus(const AtCommand& cmd);
    Response messageFormat(const AtCommand& cmd);
    Response storageQuery(const AtCommand& cmd);
    Response listMessages(const AtCommand& cmd);
    Response listPdus(const AtCommand& cmd);
    Response readMessage(const AtCommand& cmd);
    Response deleteMessage(const AtCommand& cmd);
    Response sendMessage(const AtCommand& cmd);
    Response showDetails(const AtCommand& cmd);
    Response indicationSettings(const AtCommand& cmd);
    Response submissionSettings(const AtCommand& cmd);
    // The status reports of the submission just accepted with `reference`.
    void reportSubmission(int reference, const std::string& number, bool asked, std::vector<Output>& out);

    bool echo_ = true;
    bool textMode_ = true;
    bool silent_ = false;
    int signal_ = 23;
    Sim sim_ = Sim::Ready;
    int registration_ = 1;
    int capacity_ = 30;
    int nextReference_ = 1;
    bool details_ = false;  // AT+CSDH=1: text-mode entries end with <tooa>,<length>
    std::optional<ReportPlan> reportPlan_;
    int reportIndications_ = 0;  // AT+CNMI's <ds>
    // AT+CNMI's <mt>: arrivals announced with "+CMTI:" (on until set to 0).
    bool announcesNewMessages_ = true;
    int submitFirstOctet_ = 17;  // AT+CSMP's <fo>
    Reply unknownReply_ = Reply::ok();
    Quirks quirks_;
    int busyListingsLeft_ = 0;
    std::vector<Override> overrides_;
    std::map<int, StoredMessage> storage_;

    std::string line_;
    bool lfAfterCommand_ = false;  // the LF of a CR LF that ended a command line is not body text
    bool textEntry_ = false;
    std::string number_;
    std::string body_;
    std::optional<int> pduLength_;  // PDU-mode text entry: the length AT+CMGS announced

    std::vector<std::string> commands_;
    std::string received_;
    std::vector<Submission> submitted_;
};

}  // namespace modemsim
