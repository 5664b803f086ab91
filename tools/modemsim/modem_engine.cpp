/*
 * Plays the command side of a GSM modem: bytes from the program go in through feed, and everything
 * to send back is appended to the caller's vector as pieces marked reply or not, each with a hold
 * time. A byte goes to the command line or, once AT+CMGS has opened text entry, to the message
 * body. A finished line is tried against the overrides, then parsed and looked up in a table of
 * handlers, whose Response is rendered as text. A finished body is checked, recorded and answered
 * with a reference, and may bring status reports. The handlers share the message storage, the text
 * or PDU mode and the test quirks.
 */
#include "tools/modemsim/modem_engine.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "codec/pdu_fields.h"
#include "codec/sms_deliver.h"
#include "codec/sms_status_report.h"
#include "platform/text.h"

namespace modemsim {

namespace {

// A command line longer than this is cut; the rest of it is logged as received only.
constexpr std::size_t kMaxCommandLine = 4096;
// Stored messages carry their status as this text and are compared by it, so these two must stay
// spelled as in kListStatuses.
constexpr std::string_view kUnread = "REC UNREAD";
constexpr std::string_view kRead = "REC READ";
// The position in this array is the <stat> number of PDU mode: 0 for unread up to 4 for all.
// listPdus turns a number into a name with it, and the PDU listings turn a name back into its
// position, so reordering it would change what they answer.
constexpr std::array<std::string_view, 5> kListStatuses = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT",
                                                           "ALL"};

// Only ASCII letters change, whatever the locale, so the high bytes of Windows-1252 text pass
// through untouched.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upperAscii(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), upper);
    return result;
}

std::string lowerAscii(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole decimal number, blanks around it allowed; nothing else.
std::optional<int> readNumber(std::string_view text) {
    text = trimBlanks(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text: "12x" stops at the x and is refused, as are an
    // empty text and a value too large for int. A minus sign is accepted, so callers check the
    // range themselves.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "\"SM\"" -> "SM"; text without quotes is taken as it is.
std::string_view unquote(std::string_view text) {
    text = trimBlanks(text);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// Adds bytes to the output, joining them to the last piece when it is of the same kind.
void emit(std::vector<Output>& out, std::string_view bytes, bool reply, int holdMs = 0) {
    if (bytes.empty()) return;
    // Pieces are merged only when both the kind and the hold time agree. Echoed "A" and "T" become
    // one piece, but the "OK" after them starts another, and a delayed prompt never joins the text
    // before it. The order of the bytes is kept.
    if (!out.empty() && out.back().reply == reply && out.back().holdMs == holdMs) {
        out.back().bytes += bytes;
    } else {
        out.push_back({std::string(bytes), reply, holdMs});
    }
}

// The PDU PDU mode lists for a stored message.
std::string pduOf(const StoredMessage& message) {
    // A message that came with its own PDU, such as a concatenated part or a status report, is
    // listed with exactly that one. For a message added as plain text the PDU is built here each
    // time from its fields.
    if (!message.pdu.empty()) return message.pdu;
    return deliverPdu({message.sender, message.stamp, quorvin::fromCp1252(message.body), false, {}});
}

// The octets after the service-centre field of a PDU in hex: what
// AT+CMGS=<length> and the listings' <length> count.
std::optional<std::size_t> tpduLength(std::string_view hex) {
    const auto octets = quorvin::octetsFromHex(hex);
    // The first octet counts the service-centre octets that follow it, and neither it nor they
    // belong to the length. With 07 in front, a PDU of 31 octets gives 31 - 1 - 7 = 23. A PDU too
    // short for its own service-centre field has no length.
    if (!octets || octets->empty() || octets->size() < 1u + (*octets)[0]) return std::nullopt;
    return octets->size() - 1 - (*octets)[0];
}

// Writes the entry line that goes before a PDU. Storage indices start at 1, so 0 stands for "no
// index": "+CMGL: 1,0,,23" in a listing, "+CMGR: 0,,23" for a single message.
std::string pduEntry(std::string_view tag, int index, int stat, const std::string& pdu) {
    std::string entry(tag);
    if (index > 0) entry += std::to_string(index) + ",";
    return entry + std::to_string(stat) + ",," + std::to_string(tpduLength(pdu).value_or(0));
}

// A NUL byte in the middle of a line, as a noisy modem sends it.
std::string withNul(std::string line) {
    // "ESTADO OK" has 9 characters, so the NUL goes in after the fourth. An empty line becomes a
    // single NUL.
    line.insert(line.size() / 2, 1, '\0');
    return line;
}

// Sends a canned reply, either an override's or the one for unknown commands. The callers let a
// NoPrompt override through to normal handling, so that kind gets its OK here only as the reply to
// an unknown command.
void emitReply(std::vector<Output>& out, const Reply& reply) {
    switch (reply.kind()) {
        case Reply::Kind::Ok:
        case Reply::Kind::NoPrompt:
            emit(out, "\r\nOK\r\n", true);
            return;
        case Reply::Kind::Error:
            emit(out, "\r\nERROR\r\n", true);
            return;
        case Reply::Kind::Silent:
            return;
        case Reply::Kind::Raw:
            emit(out, reply.bytes(), true);
            return;
    }
}

}  // namespace

Reply Reply::line(std::string_view text) { return raw(framedLine(text)); }

std::string framedLine(std::string_view text) {
    std::string framed = "\r\n";
    framed += text;
    framed += "\r\n";
    return framed;
}

// Splits a line into name, form and arguments, or gives nothing when it does not begin with AT in
// either case. "ate0" becomes name "E", form Set, args "0"; "AT+CMGD=3,0" becomes name "+CMGD",
// form Set, args "3,0". A bare "AT" has an empty name, which has its own entry in the command
// table.
std::optional<AtCommand> parseAtCommand(std::string_view line) {
    line = trimBlanks(line);
    if (line.size() < 2 || upper(line[0]) != 'A' || upper(line[1]) != 'T') return std::nullopt;
    std::string_view rest = line.substr(2);
    AtCommand cmd;
    if (rest.empty()) return cmd;

    std::string_view tail;
    const bool letter = upper(rest[0]) >= 'A' && upper(rest[0]) <= 'Z';
    if (letter || (rest[0] == '&' && rest.size() >= 2)) {
        // Basic command: one letter (or & and a letter), then its number: ATE0, AT&F.
        const std::size_t nameLength = letter ? 1 : 2;
        cmd.name = upperAscii(rest.substr(0, nameLength));
        tail = rest.substr(nameLength);
        if (tail.empty()) return cmd;
        // A basic command's number follows its letter directly, as in ATE0. A tail that starts
        // with = or ? is sorted below with those of the extended commands.
        if (tail.front() != '=' && tail.front() != '?') {
            cmd.form = AtCommand::Form::Set;
            cmd.args = std::string(tail);
            return cmd;
        }
    } else {
        // Extended command: AT+CMGL="ALL", AT+CPMS?, AT+CSQ=?
        const std::size_t end = std::min(rest.find_first_of("=?"), rest.size());
        cmd.name = upperAscii(rest.substr(0, end));
        tail = rest.substr(end);
    }
    if (tail.empty()) {
        cmd.form = AtCommand::Form::Exec;
    } else if (tail == "?") {
        // The exact tails "?" and "=?" are tested before the general case, or AT+CSQ=? would be
        // taken as a Set with the argument "?".
        cmd.form = AtCommand::Form::Read;
    } else if (tail == "=?") {
        cmd.form = AtCommand::Form::Test;
    } else {
        cmd.form = AtCommand::Form::Set;
        cmd.args = std::string(tail.front() == '=' ? tail.substr(1) : tail);
    }
    return cmd;
}

// Names are compared whole with the upper-case name from the parser, so entries must be in upper
// case and their order does not matter. The empty name is the bare AT. A command without an entry,
// such as AT&F, gets unknownReply_.
const ModemEngine::CommandEntry ModemEngine::kCommands[] = {
    {"", &ModemEngine::basicAt},
    {"E", &ModemEngine::echoSwitch},
    {"Z", &ModemEngine::reset},
    {"I", &ModemEngine::identify},
    {"+CSQ", &ModemEngine::signalQuality},
    {"+CPIN", &ModemEngine::simStatus},
    {"+CREG", &ModemEngine::registrationStatus},
    {"+CMGF", &ModemEngine::messageFormat},
    {"+CPMS", &ModemEngine::storageQuery},
    {"+CMGL", &ModemEngine::listMessages},
    {"+CMGR", &ModemEngine::readMessage},
    {"+CMGD", &ModemEngine::deleteMessage},
    {"+CMGS", &ModemEngine::sendMessage},
    {"+CSDH", &ModemEngine::showDetails},
    {"+CNMI", &ModemEngine::indicationSettings},
    {"+CSMP", &ModemEngine::submissionSettings},
};

// AT+CSDH=<0|1>: whether text-mode listings give each entry's type of
// address and text length; AT+CSDH? reads it back.
ModemEngine::Response ModemEngine::showDetails(const AtCommand& cmd) {
    switch (cmd.form) {
        case AtCommand::Form::Read:
            return {{std::string("+CSDH: ") + (details_ ? "1" : "0")}, Final::Ok};
        case AtCommand::Form::Test:
            return {{"+CSDH: (0,1)"}, Final::Ok};
        case AtCommand::Form::Set: {
            const std::optional<int> on = readNumber(cmd.args);
            if (!on || (*on != 0 && *on != 1)) return {{}, Final::Error};
            details_ = *on == 1;
            return {};
        }
        case AtCommand::Form::Exec:
            details_ = false;
            return {};
    }
    return {{}, Final::Error};
}

// The state is looked at again for each byte, because a CR in the middle of a chunk can open text
// entry and the rest of the same chunk is then message body. The log of received bytes is kept
// even while the modem is silent.
void ModemEngine::feed(std::string_view bytes, std::vector<Output>& out) {
    for (const char c : bytes) {
        received_ += c;
        if (textEntry_) {
            feedBodyByte(c, out);
        } else {
            feedCommandByte(c, out);
        }
    }
}

void ModemEngine::feedCommandByte(char c, std::vector<Output>& out) {
    // LF is not part of a command line: the program sends CR LF, and the CR ends the line.
    if (c == '\n') return;
    // Like a real modem, bytes before a command line's "AT" are ignored: an
    // ESC sent to leave a text entry that was already over starts no line.
    if (c == kEscape && line_.empty()) return;
    // The echo comes before the line is run and includes the CR, so the whole of an ATE0 line is
    // still echoed and the next line is the first without echo.
    if (!silent_ && echo_) emit(out, std::string_view(&c, 1), false);
    if (c != '\r') {
        if (line_.size() < kMaxCommandLine) line_ += c;
        return;
    }
    std::string line;
    // Taking the line out first leaves line_ empty for the next command, whatever this one does.
    // The command is logged before it runs, so a silent modem still records it.
    line.swap(line_);
    commands_.push_back(line);
    lfAfterCommand_ = true;
    runLine(line, out);
}

void ModemEngine::feedBodyByte(char c, std::vector<Output>& out) {
    // AT+CMGS="..." arrives as the command, then CR LF: its CR opened text entry,
    // and the LF that follows belongs to the command line, not to the message.
    const bool lineFeedOfCommand = lfAfterCommand_ && c == '\n';
    // Cleared by the first byte of the body, whatever it is, so only an LF directly after the
    // command's CR is dropped. Line feeds further on are part of the message.
    lfAfterCommand_ = false;
    if (lineFeedOfCommand) return;
    if (c == kCtrlZ) {
        finishBody(out);
    } else if (c == kEscape) {
        // ESC abandons the message: nothing is recorded, no reference is used up, and the next
        // byte starts a command line again.
        textEntry_ = false;
        body_.clear();
        if (!silent_) emit(out, "\r\nOK\r\n", true);
    } else {
        body_ += c;
        if (!silent_ && echo_) emit(out, std::string_view(&c, 1), false);
    }
}

// Runs one complete line in a fixed order: silence, overrides, parsing, handler. Overrides come
// before parsing, so they can answer even a line that is no AT command, and the handler they
// replace does not run, which leaves storage and settings as they were.
void ModemEngine::runLine(const std::string& line, std::vector<Output>& out) {
    if (silent_) return;
    const Override* over = findOverride(line);
    // A NoPrompt override lets the command run as usual, text entry included. It only holds back
    // the "> " further down, so the program waits for a prompt that does not come.
    if (over != nullptr && over->reply.kind() != Reply::Kind::NoPrompt) {
        emitReply(out, over->reply);
        return;
    }
    // A line that does not begin with AT, the empty one included, is ignored like on a real modem.
    const std::optional<AtCommand> cmd = parseAtCommand(line);
    if (!cmd) return;
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandEntry& e) { return e.name == cmd->name; });
    if (entry == std::end(kCommands)) {
        emitReply(out, unknownReply_);
        return;
    }
    const Response response = (this->*(entry->handler))(*cmd);
    // For an accepted AT+CMGS this renders to nothing and emit drops it, so the prompt is the
    // first thing sent after the echo.
    emit(out, render(response), true);
    if (response.final == Final::Prompt) {
        textEntry_ = true;
        body_.clear();
        if (over == nullptr) emit(out, "\r\n> ", true, quirks_.promptDelayMs);
    }
}

// Ends text entry at Ctrl-Z and decides the message's fate. The body is taken out of body_ before
// anything can return, so the next AT+CMGS starts empty even after silence, an override or an
// error.
void ModemEngine::finishBody(std::vector<Output>& out) {
    textEntry_ = false;
    std::string body;
    body.swap(body_);
    if (silent_) return;
    // The Ctrl-Z is put back for the lookup, so an exact override for a body has to end in it. A
    // body answered by an override is neither recorded as submitted nor given a reference.
    const Override* over = findOverride(body + kCtrlZ);
    if (over != nullptr && over->reply.kind() != Reply::Kind::NoPrompt) {
        emitReply(out, over->reply);
        return;
    }
    // What counts is the mode in which AT+CMGS was given, kept as pduLength_ by sendMessage. In
    // PDU mode the destination is read from the PDU itself; in text mode it is the number the
    // command gave.
    if (pduLength_) {
        // PDU mode: the hex must hold as many octets as AT+CMGS announced.
        const auto length = tpduLength(body);
        const auto read = quorvin::decodeSmsSubmit(body);
        if (!length || *length != static_cast<std::size_t>(*pduLength_) || !read) {
            emit(out, render({{}, Final::Error}), true);
            return;
        }
        submitted_.push_back({read->sender.toStdString(), body, true});
    } else {
        submitted_.push_back({number_, body});
    }
    const int reference = nextReference_;
    // The message reference is a single octet, so 255 is followed by 0.
    nextReference_ = (nextReference_ + 1) % 256;
    // The +CMGS answer goes out before any report is queued, so the program knows the reference by
    // the time a report names it.
    emit(out, render({{"+CMGS: " + std::to_string(reference)}, Final::Ok}), true);
    // The request: bit 0x20 of the first octet, the PDU's or AT+CSMP's.
    const bool asked = pduLength_
                           ? body.size() >= 4 && (std::stoi(body.substr(2, 2), nullptr, 16) & 0x20) != 0
                           : (submitFirstOctet_ & 0x20) != 0;
    reportSubmission(reference, submitted_.back().number, asked, out);
}

// AT+CNMI=<mode>,<mt>,<bm>,<ds>,<bfr>: <mt> 0 keeps arrivals quiet, 1
// announces each with "+CMTI:" (2 and 3, routing the message itself, are
// refused: this modem only stores); <ds> as the reports say.
ModemEngine::Response ModemEngine::indicationSettings(const AtCommand& cmd) {
    if (cmd.form != AtCommand::Form::Set) return {};
    std::vector<std::string> fields;
    std::string field;
    // The added comma closes the last field, so the loop needs no special case for it: "2,1,0,2,0"
    // gives five fields, with <mt> 1 and <ds> 2. A field that is empty or absent leaves its
    // setting as it was.
    for (const char c : cmd.args + ",") {
        if (c != ',') {
            field += c;
            continue;
        }
        fields.push_back(field);
        field.clear();
    }
    // Both values are checked before either setting changes, so a refused command has no effect at
    // all. That is why announcesNewMessages_ is set last.
    if (fields.size() >= 2 && !fields[1].empty()) {
        const int mt = std::atoi(fields[1].c_str());
        if (mt < 0 || mt > 1) return {{}, Final::Error};
    }
    if (fields.size() >= 4 && !fields[3].empty()) {
        const int ds = std::atoi(fields[3].c_str());
        if (ds < 0 || ds > 2) return {{}, Final::Error};
        reportIndications_ = ds;
    }
    if (fields.size() >= 2 && !fields[1].empty()) announcesNewMessages_ = std::atoi(fields[1].c_str()) == 1;
    return {};
}

// AT+CSMP=<fo>,<vp>,<pid>,<dcs>: the first octet of text-mode submissions.
ModemEngine::Response ModemEngine::submissionSettings(const AtCommand& cmd) {
    if (cmd.form == AtCommand::Form::Read)
        return {{"+CSMP: " + std::to_string(submitFirstOctet_) + ",167,0,0"}, Final::Ok};
    // atoi stops at the first comma, so only <fo> is kept. In "49,167,0,0" the 49 is 0x31, which
    // has bit 0x20 and asks for status reports; 17 is 0x11 and does not.
    if (cmd.form == AtCommand::Form::Set) submitFirstOctet_ = std::atoi(cmd.args.c_str());
    return {};
}

void ModemEngine::reportSubmission(int reference, const std::string& number, bool asked,
                                   std::vector<Output>& out) {
    // Three things must agree before a report is made: a plan is set, the submission asked for
    // one, and AT+CNMI has turned them on.
    if (!reportPlan_ || !asked || reportIndications_ == 0) return;
    std::vector<std::pair<int, int>> reports;  // status, delay
    switch (reportPlan_->outcome) {
        case ReportPlan::Outcome::Delivered:
            reports = {{0x00, reportPlan_->delayMs}};
            break;
        case ReportPlan::Outcome::TemporaryThenDelivered:
            // The phone is first busy and then reached. With a delay of 500 ms the two reports are
            // held for 500 and 1000 ms, which keeps them in this order.
            reports = {{0x21, reportPlan_->delayMs}, {0x00, 2 * reportPlan_->delayMs}};
            break;
        case ReportPlan::Outcome::Failed:
            reports = {{0x46, reportPlan_->delayMs}};
            break;
    }
    for (const auto& [status, delay] : reports) {
        const quorvin::SmsStatusReport report{reference, QString::fromStdString(number),
                                              "26/12/15,10:30:00+04", "26/12/15,10:30:05+04", status};
        const auto pdu = quorvin::encodeSmsStatusReport(report);
        if (!pdu) continue;
        // Text mode's fields: <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>.
        const std::string fields = "6," + std::to_string(reference) + ",\"" + number + "\"," +
                                   (number.starts_with('+') ? "145" : "129") + ",\"" + report.serviceStamp +
                                   "\",\"" + report.dischargeTime + "\"," + std::to_string(status);
        std::string line;
        // With <ds> 2 the report is stored like a message and only its index is announced; with 1
        // it is sent directly as +CDS, in the form of the current mode. The stored report is there
        // at once, although the line that announces it is held back. When the storage is full the
        // report is dropped.
        if (reportIndications_ == 2) {
            const int index = addMessage("REC UNREAD", number, report.serviceStamp, {});
            if (index < 0) continue;
            // Without its own PDU, PDU mode would list the report as an ordinary message built
            // from number and stamp. The fields make text mode print one line with no body.
            storage_[index].pdu = *pdu;
            storage_[index].reportFields = fields;
            line = "+CDSI: \"SM\"," + std::to_string(index);
        } else if (textMode_) {
            line = "+CDS: " + fields;
        } else {
            // Two digits make an octet, and the single service-centre octet in front is not
            // counted: 52 digits would give 25. This relies on the encoder writing an empty
            // service-centre field.
            line = "+CDS: " + std::to_string(pdu->size() / 2 - 1) + "\r\n" + *pdu;
        }
        emit(out, framedLine(line), false, delay);
    }
}

// The info lines and the final result; the "> " prompt is the caller's, as it may come later.
std::string ModemEngine::render(const Response& response) {
    // Info lines are separated by CR LF, with one more pair before and after them, then comes the
    // framed result: ATI gives "\r\nQUORVIN MODEMSIM\r\n\r\nOK\r\n". An empty info string still
    // takes its line, as the body of an empty message must.
    std::string text;
    if (!response.info.empty()) {
        text += "\r\n";
        for (std::size_t i = 0; i < response.info.size(); ++i) {
            if (i > 0) text += "\r\n";
            text += response.info[i];
        }
        text += "\r\n";
    }
    switch (response.final) {
        case Final::Ok:
            text += "\r\nOK\r\n";
            break;
        case Final::Error:
            text += "\r\nERROR\r\n";
            break;
        case Final::InvalidIndex:
            text += "\r\n+CMS ERROR: 321\r\n";
            break;
        case Final::SimBusy:
            text += "\r\n+CMS ERROR: 314\r\n";
            break;
        case Final::NoSim:
            text += "\r\n+CME ERROR: 10\r\n";
            break;
        case Final::SimBusyCme:
            text += "\r\n+CME ERROR: 14\r\n";
            break;
        case Final::Prompt:
            break;
    }
    return text;
}

const ModemEngine::Override* ModemEngine::findOverride(std::string_view command) const {
    const std::string lowered = lowerAscii(command);
    // Searched from the newest to the oldest, so when an exact and a prefix override both match,
    // the one set last wins. Case is ignored. The pointer refers into overrides_ and must not be
    // kept across a change to it.
    for (auto it = overrides_.rbegin(); it != overrides_.rend(); ++it) {
        const bool matches =
            it->match == Match::Exact ? lowered == it->text : std::string_view(lowered).starts_with(it->text);
        if (matches) return &*it;
    }
    return nullptr;
}

void ModemEngine::overrideReply(std::string_view command, Reply reply, Match match) {
    std::string text = lowerAscii(command);
    // Setting the same text and kind of match again replaces the earlier reply and makes it the
    // newest, so it also moves ahead of the other overrides.
    std::erase_if(overrides_, [&](const Override& o) { return o.text == text && o.match == match; });
    overrides_.push_back({std::move(text), match, std::move(reply)});
}

// Stores a message at the lowest free index, counting from 1: with 1 and 3 taken it goes to 2.
// Gives -1 when all capacity_ places are taken, and callers must check that before using the
// index.
int ModemEngine::addMessage(std::string status, std::string sender, std::string stamp, std::string body) {
    for (int index = 1; index <= capacity_; ++index) {
        if (storage_.count(index) != 0) continue;
        storage_[index] = {index, std::move(status), std::move(sender), std::move(stamp), std::move(body), {},
                           {}};
        return index;
    }
    return -1;
}

int ModemEngine::addDelivery(std::string status, const DeliverSpec& spec) {
    const int index = addMessage(std::move(status), spec.sender, spec.stamp, textModeBody(spec));
    // The exact PDU is kept, as one rebuilt from the text-mode body would lose the part header or
    // the UCS2 coding. The check matters: indexing with -1 would create an entry outside the
    // storage.
    if (index > 0) storage_[index].pdu = deliverPdu(spec);
    return index;
}

std::vector<StoredMessage> ModemEngine::messages() const {
    std::vector<StoredMessage> result;
    for (const auto& [index, message] : storage_) result.push_back(message);
    return result;
}

// Forgets only what was recorded of the traffic. Stored messages, settings and the next reference
// stay, so references go on counting across a clear.
void ModemEngine::clearLog() {
    commands_.clear();
    received_.clear();
    submitted_.clear();
}

// The empty name also comes from lines such as "AT?" or "AT=1", hence the check of the form: only
// the bare AT is OK.
ModemEngine::Response ModemEngine::basicAt(const AtCommand& cmd) {
    return {{}, cmd.form == AtCommand::Form::Exec ? Final::Ok : Final::Error};
}

// ATE and ATE0 switch the echo off, ATE1 on.
ModemEngine::Response ModemEngine::echoSwitch(const AtCommand& cmd) {
    if (cmd.form == AtCommand::Form::Exec || (cmd.form == AtCommand::Form::Set && cmd.args == "0")) {
        echo_ = false;
    } else if (cmd.form == AtCommand::Form::Set && cmd.args == "1") {
        echo_ = true;
    } else {
        return {{}, Final::Error};
    }
    return {};
}

// Only the echo goes back to its initial state; message format, indications and stored messages
// are left alone.
ModemEngine::Response ModemEngine::reset(const AtCommand&) {
    echo_ = true;
    return {};
}

ModemEngine::Response ModemEngine::identify(const AtCommand&) { return {{"QUORVIN MODEMSIM"}, Final::Ok}; }

// AT+CSQ -> +CSQ: <rssi>,<ber>
ModemEngine::Response ModemEngine::signalQuality(const AtCommand& cmd) {
    switch (cmd.form) {
        case AtCommand::Form::Exec:
            // The 99 says that the bit error rate is not known.
            return {{"+CSQ: " + std::to_string(signal_) + ",99"}, Final::Ok};
        case AtCommand::Form::Test:
            return {{"+CSQ: (0-31,99),(0-7,99)"}, Final::Ok};
        case AtCommand::Form::Read:
        case AtCommand::Form::Set:
            break;
    }
    return {{}, Final::Error};
}

// AT+CPIN? -> +CPIN: READY | +CPIN: SIM PIN, or +CME ERROR: 10 | 14 (3GPP TS 27.007)
ModemEngine::Response ModemEngine::simStatus(const AtCommand& cmd) {
    if (cmd.form != AtCommand::Form::Read) return {{}, Final::Error};
    switch (sim_) {
        case Sim::Ready:
            return {{"+CPIN: READY"}, Final::Ok};
        case Sim::Pin:
            return {{"+CPIN: SIM PIN"}, Final::Ok};
        case Sim::Missing:
            return {{}, Final::NoSim};
        case Sim::Busy:
            return {{}, Final::SimBusyCme};
    }
    return {{}, Final::Error};
}

// AT+CREG? -> +CREG: <n>,<stat>; n stays 0 (no unsolicited reports).
ModemEngine::Response ModemEngine::registrationStatus(const AtCommand& cmd) {
    if (cmd.form == AtCommand::Form::Read) return {{"+CREG: 0," + std::to_string(registration_)}, Final::Ok};
    return {{}, cmd.form == AtCommand::Form::Set ? Final::Ok : Final::Error};
}

// AT+CMGF=<0 PDU | 1 text>
ModemEngine::Response ModemEngine::messageFormat(const AtCommand& cmd) {
    switch (cmd.form) {
        case AtCommand::Form::Set: {
            const std::optional<int> mode = readNumber(cmd.args);
            // A refused mode leaves the current one in force. The mode set here decides how
            // AT+CMGL, AT+CMGR and AT+CMGS read their arguments or answer, and how direct status
            // reports are written.
            if (!mode || (*mode != 0 && *mode != 1)) break;
            textMode_ = *mode == 1;
            return {};
        }
        case AtCommand::Form::Read:
            return {{std::string("+CMGF: ") + (textMode_ ? "1" : "0")}, Final::Ok};
        case AtCommand::Form::Test:
            return {{"+CMGF: (0,1)"}, Final::Ok};
        case AtCommand::Form::Exec:
            break;
    }
    return {{}, Final::Error};
}

// AT+CPMS? -> +CPMS: "SM",<used>,<total>,"SM",<used>,<total>,"SM",<used>,<total>
ModemEngine::Response ModemEngine::storageQuery(const AtCommand& cmd) {
    const std::string counts = std::to_string(storage_.size()) + "," + std::to_string(capacity_);
    switch (cmd.form) {
        case AtCommand::Form::Read:
            return {{"+CPMS: \"SM\"," + counts + ",\"SM\"," + counts + ",\"SM\"," + counts}, Final::Ok};
        case AtCommand::Form::Test:
            return {{"+CPMS: (\"SM\"),(\"SM\"),(\"SM\")"}, Final::Ok};
        case AtCommand::Form::Set: {
            // Only the SIM storage exists.
            std::string_view args = cmd.args;
            // Each storage named must be SM, in any case and with or without quotes. For "SM","SM"
            // the first round removes five characters, comma included, and the second takes the
            // rest; the min calls keep the missing last comma from running past the end.
            while (!args.empty()) {
                const std::size_t comma = std::min(args.find(','), args.size());
                if (upperAscii(unquote(args.substr(0, comma))) != "SM") return {{}, Final::Error};
                args.remove_prefix(std::min(comma + 1, args.size()));
            }
            return {{"+CPMS: " + counts + "," + counts + "," + counts}, Final::Ok};
        }
        case AtCommand::Form::Exec:
            break;
    }
    return {{}, Final::Error};
}

// AT+CMGL="REC UNREAD" -> one entry per message, each followed by its body:
//   +CMGL: 1,"REC UNREAD","+5491155550100",,"26/12/15,10:30:00-12"
//   ESTADO OK
// Listed unread messages become read.
ModemEngine::Response ModemEngine::listMessages(const AtCommand& cmd) {
    if (cmd.form == AtCommand::Form::Test) {
        if (!textMode_) return {{"+CMGL: (0-4)"}, Final::Ok};
        return {{R"(+CMGL: ("REC UNREAD","REC READ","STO UNSENT","STO SENT","ALL"))"}, Final::Ok};
    }
    if (cmd.form == AtCommand::Form::Read) return {{}, Final::Error};
    // Test and read forms have already been answered, so only real listings use up the count: with
    // 2 set, two listings get +CMS ERROR: 314 and the third goes through. This holds for both
    // modes.
    if (busyListingsLeft_ > 0) {
        --busyListingsLeft_;
        return {{}, Final::SimBusy};
    }
    if (!textMode_) return listPdus(cmd);
    const std::string wanted =
        cmd.form == AtCommand::Form::Exec ? std::string(kUnread) : upperAscii(unquote(cmd.args));
    if (std::find(kListStatuses.begin(), kListStatuses.end(), wanted) == kListStatuses.end()) {
        return {{}, Final::Error};
    }
    // Blanks after the commas, as some modems write them: ,"REC UNREAD", "+549...", , "26/12/15,..."
    const std::string_view comma = quirks_.blanksInHeaders ? ", " : ",";
    const std::string_view noName = quirks_.blanksInHeaders ? ", , " : ",,";
    Response response;
    int listed = 0;
    for (auto& [index, message] : storage_) {
        if (wanted != "ALL" && message.status != wanted) continue;
        // The count goes up after the comparison, so with 2 the first two matching messages are
        // listed and the third ends the listing with ERROR. Messages already listed stay marked as
        // read. A negative value turns this off.
        if (quirks_.listingErrorAfter >= 0 && listed++ == quirks_.listingErrorAfter) {
            response.final = Final::Error;
            break;
        }
        std::string header = "+CMGL: " + std::to_string(index) + ",\"" + message.status + "\"";
        if (!message.reportFields.empty()) {
            // A status report: its fields, and no body line.
            response.info.push_back(header + "," + message.reportFields);
            if (message.status == kUnread) message.status = kRead;
            continue;
        }
        header += comma;
        header += "\"" + message.sender + "\"";
        header += noName;
        header += "\"" + message.stamp + "\"";
        // After AT+CSDH=1 the entry also gives the type of address, 145 for a number with '+' and
        // 129 for the rest, and the body's length in bytes: ",145,9" for ESTADO OK from
        // +5491155550100.
        if (details_)
            header += std::string(message.sender.starts_with('+') ? ",145," : ",129,") +
                      std::to_string(message.body.size());
        response.info.push_back(quirks_.nulNoise ? withNul(header) : header);
        response.info.push_back(quirks_.nulNoise ? withNul(message.body) : message.body);
        // Marked only now that the header is written, so this listing still shows REC UNREAD and
        // the next one REC READ. Changing the status in the loop does not affect which later
        // messages match.
        if (message.status == kUnread) message.status = kRead;
    }
    return response;
}

// PDU mode: AT+CMGL=<stat> (0 unread, 1 read, 2 unsent, 3 sent, 4 all; 0
// without one) -> per message its entry and its PDU:
//   +CMGL: 1,0,,23
//   07914306073011F0040B914306101122F20000...
// A status in text form is refused, as in a modem in PDU mode.
ModemEngine::Response ModemEngine::listPdus(const AtCommand& cmd) {
    // A quoted status such as "ALL" is not a number, so it ends in ERROR here, just as a number
    // does in text mode.
    const std::optional<int> stat = cmd.form == AtCommand::Form::Exec ? 0 : readNumber(cmd.args);
    if (!stat || *stat < 0 || *stat >= static_cast<int>(kListStatuses.size())) return {{}, Final::Error};
    const std::string_view wanted = kListStatuses[static_cast<std::size_t>(*stat)];
    Response response;
    int listed = 0;
    for (auto& [index, message] : storage_) {
        if (wanted != "ALL" && message.status != wanted) continue;
        if (quirks_.listingErrorAfter >= 0 && listed++ == quirks_.listingErrorAfter) {
            response.final = Final::Error;
            break;
        }
        const auto status = std::find(kListStatuses.begin(), kListStatuses.end(), message.status);
        const std::string pdu = pduOf(message);
        const std::string header =
            pduEntry("+CMGL: ", index, static_cast<int>(status - kListStatuses.begin()), pdu);
        response.info.push_back(quirks_.nulNoise ? withNul(header) : header);
        response.info.push_back(quirks_.nulNoise ? withNul(pdu) : pdu);
        if (message.status == kUnread) message.status = kRead;
    }
    return response;
}

// AT+CMGR=<index> -> +CMGR: "REC UNREAD","+5491155550100",,"26/12/15,10:30:00-12", then the body.
ModemEngine::Response ModemEngine::readMessage(const AtCommand& cmd) {
    const std::optional<int> index = readNumber(cmd.args);
    if (cmd.form != AtCommand::Form::Set || !index || *index < 1 || *index > capacity_) {
        return {{}, Final::Error};
    }
    const auto found = storage_.find(*index);
    // An index inside the storage with nothing in it gives no entry and no error, while one
    // outside the storage was refused above.
    if (found == storage_.end()) return {};
    StoredMessage& message = found->second;
    if (!textMode_) {
        // PDU mode: +CMGR: <stat>,,<length>, then the PDU.
        const auto status = std::find(kListStatuses.begin(), kListStatuses.end(), message.status);
        const std::string pdu = pduOf(message);
        // The status position was looked up before this, so the reply still gives 0 for a message
        // that was unread until now.
        if (message.status == kUnread) message.status = kRead;
        return {{pduEntry("+CMGR: ", 0, static_cast<int>(status - kListStatuses.begin()), pdu), pdu},
                Final::Ok};
    }
    Response response{
        {"+CMGR: \"" + message.status + "\",\"" + message.sender + "\",,\"" + message.stamp + "\"",
         message.body},
        Final::Ok};
    // A status report: +CMGR: <stat>,<fo>,<mr>,... and no body line.
    if (!message.reportFields.empty())
        response.info = {"+CMGR: \"" + message.status + "\"," + message.reportFields};
    // The reply already holds its copy of the old status, so the program sees REC UNREAD on the
    // first reading only.
    if (message.status == kUnread) message.status = kRead;
    return response;
}

// AT+CMGD=<index>[,<delflag>]: an empty index is deleted without complaint;
// an index outside the storage is an error. With the extended-error quirk,
// both give "+CMS ERROR: 321".
ModemEngine::Response ModemEngine::deleteMessage(const AtCommand& cmd) {
    if (cmd.form == AtCommand::Form::Test) {
        return {{"+CMGD: (1-" + std::to_string(capacity_) + "),(0-4)"}, Final::Ok};
    }
    if (cmd.form != AtCommand::Form::Set) return {{}, Final::Error};
    const std::string_view args = cmd.args;
    const std::size_t comma = std::min(args.find(','), args.size());
    const std::optional<int> index = readNumber(args.substr(0, comma));
    // Without a comma the flag is 0, which deletes just the index. With a comma a number must
    // follow, so "3," is an error.
    const std::optional<int> flag = comma < args.size() ? readNumber(args.substr(comma + 1)) : 0;
    if (!index || !flag || *flag < 0 || *flag > 4) return {{}, Final::Error};
    // The index must be valid even when a flag makes it irrelevant: AT+CMGD=1,4 empties the
    // storage, AT+CMGD=0,4 is refused.
    if (*index < 1 || *index > capacity_)
        return {{}, quirks_.extendedErrors ? Final::InvalidIndex : Final::Error};
    if (*flag == 0 && quirks_.extendedErrors && storage_.count(*index) == 0) return {{}, Final::InvalidIndex};
    // Delete flags of 27.005: 1 all read, 2 also sent, 3 also unsent, 4 everything.
    const auto goes = [&](const StoredMessage& m) {
        // Flags 1 to 4 choose by status and ignore the index. Unread messages survive every flag
        // but 4, so a program can clear what it has read without losing new arrivals.
        switch (*flag) {
            case 1:
                return m.status == kRead;
            case 2:
                return m.status == kRead || m.status == "STO SENT";
            case 3:
                return m.status != kUnread;
            case 4:
                return true;
            default:
                return m.index == *index;
        }
    };
    std::erase_if(storage_, [&](const auto& entry) { return goes(entry.second); });
    return {};
}

// AT+CMGS="<number>"[,<toda>] -> "\r\n> ", then the body up to Ctrl-Z.
ModemEngine::Response ModemEngine::sendMessage(const AtCommand& cmd) {
    if (cmd.form == AtCommand::Form::Test) return {};
    if (cmd.form != AtCommand::Form::Set) return {{}, Final::Error};
    // Forgets the length of an earlier PDU submission. Otherwise finishBody would check the next
    // text-mode body as a PDU and refuse it.
    pduLength_.reset();
    if (!textMode_) {
        // PDU mode: AT+CMGS=<length>, then the PDU in hex up to Ctrl-Z.
        const std::optional<int> length = readNumber(cmd.args);
        if (!length || *length < 1 || *length > 164) return {{}, Final::Error};
        pduLength_ = *length;
        // In PDU mode the destination is inside the PDU, so the number of an earlier text-mode
        // command is dropped here.
        number_.clear();
        return {{}, Final::Prompt};
    }
    std::string_view args = trimBlanks(cmd.args);
    // A quoted number ends at its closing quote and an unquoted one at the first comma, so the
    // type of address is ignored: "+5491155550100",145 gives +5491155550100. A missing closing
    // quote or an empty number is refused, and no text entry is opened.
    if (!args.empty() && args.front() == '"') {
        const std::size_t close = args.find('"', 1);
        if (close == std::string_view::npos) return {{}, Final::Error};
        args = args.substr(1, close - 1);
    } else {
        args = args.substr(0, std::min(args.find(','), args.size()));
    }
    if (args.empty()) return {{}, Final::Error};
    number_ = std::string(args);
    return {{}, Final::Prompt};
}

}  // namespace modemsim
