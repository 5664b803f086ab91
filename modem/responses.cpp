/*
 * Turns single lines from the modem into typed values: response kinds, a signal caption, storage
 * counts, listing entries, message indexes, SIM state, registration and submission parameters. The
 * functions keep no state and test the prefix themselves, so a caller may offer lines of another
 * kind; those come back as std::nullopt, false or a default value. The sender and stamp of a
 * listing entry are cut at their quotes because a time stamp has a comma inside it, while
 * registration and submission replies are split at commas.
 */
#include "modem/responses.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/text.h"

namespace quorvin {
namespace {

struct InfoPrefix {
    std::string_view text;
    InfoResponse kind;
};
// No prefix here is the start of another, so the order of the entries does not affect the result.
constexpr InfoPrefix kInfoPrefixes[] = {
    {"+CMGL:", InfoResponse::ListEntry}, {"+CMTI:", InfoResponse::NewMessage},
    {"+CPMS:", InfoResponse::Storage},   {"+CSQ:", InfoResponse::Signal},
    {"+CPIN:", InfoResponse::SimStatus}, {"+CREG:", InfoResponse::Registration},
};

// The colon belongs to each prefix: without it "+CDS" would also match "+CDSI". Reply tracking
// keeps lines that match out of a command's answer, so a prefix that is also the reply to a
// command must not be added here.
constexpr std::string_view kUnsolicitedPrefixes[] = {"+CMTI:", "+CDSI:", "+CDS:", "+CRING:"};
// Compared whole, so a longer line that merely begins with "RING" is not taken for a call.
constexpr std::string_view kUnsolicitedLines[] = {"RING"};

constexpr std::string_view kCsq = "+CSQ:";
constexpr std::string_view kCpms = "+CPMS:";
constexpr std::string_view kCmgl = "+CMGL:";
constexpr std::string_view kCmti = "+CMTI:";
// The closing comma is part of the pattern, so the position after a match is the start of the
// sender field.
constexpr std::string_view kUnreadStatus = "\"REC UNREAD\",";
constexpr std::string_view kExtendedErrors[] = {"+CME ERROR:", "+CMS ERROR:"};

// At most kListFieldBytes bytes from `from` on, up to the first double quote.
std::string listField(std::string_view line, std::size_t from) {
    // `from` may equal the line's length but not pass it, or substr throws. Callers give the
    // position just after a quote they have found, which keeps to that.
    std::string_view field = line.substr(from, kListFieldBytes);
    // Without a closing quote find gives npos and the whole capped piece is kept, so a cut-off
    // line still yields what it has.
    return std::string(field.substr(0, field.find('"')));
}

// The position of the opening quote of a field that starts at `from`, past
// the blanks some modems write after a comma:
//   +CMGL: 3,"REC UNREAD", "8585551212",1,2,5
// npos when the field is not quoted.
std::size_t quotedFieldAt(std::string_view line, std::size_t from) {
    const std::size_t start = line.find_first_not_of(" \t", from);
    return start != std::string_view::npos && line[start] == '"' ? start : std::string_view::npos;
}

// The fields between commas, blanks around them skipped.
std::vector<std::string_view> commaFields(std::string_view line) {
    std::vector<std::string_view> fields;
    // The test is <=, so a trailing comma yields a last empty field: "1," gives "1" and "". An
    // empty line gives one empty field, so the result always has a first element.
    for (std::size_t from = 0; from <= line.size();) {
        std::size_t comma = line.find(',', from);
        if (comma == std::string_view::npos) comma = line.size();
        std::string_view field = line.substr(from, comma - from);
        const std::size_t start = field.find_first_not_of(" \t");
        field = start == std::string_view::npos ? std::string_view() : field.substr(start);
        // For a blank field find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves the
        // field empty.
        field = field.substr(0, field.find_last_not_of(" \t") + 1);
        fields.push_back(field);
        from = comma + 1;
    }
    return fields;
}

// A field of one to three digits with a value up to 255.
std::optional<int> octetField(std::string_view field) {
    // The length is limited before the number is read, so the value is at most 999 here; "255"
    // passes and "256" is refused below.
    if (field.empty() || field.size() > 3 || field.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int value = readDecimal(field);
    if (value > 255) return std::nullopt;
    return value;
}

}  // namespace

InfoResponse classifyInfoResponse(std::string_view line) {
    for (const auto& prefix : kInfoPrefixes) {
        if (line.starts_with(prefix.text)) return prefix.kind;
    }
    return InfoResponse::Other;
}

bool isUnsolicited(std::string_view line) {
    for (std::string_view prefix : kUnsolicitedPrefixes)
        if (line.starts_with(prefix)) return true;
    for (std::string_view whole : kUnsolicitedLines)
        if (line == whole) return true;
    return false;
}

std::string signalCaption(std::string_view line) {
    // A line without the prefix counts as 0 and so gets the weakest caption.
    const int rssi = line.starts_with(kCsq) ? readDecimal(line.substr(kCsq.size())) : 0;
    // Must come before the test for 31, or 99 would be shown as the strongest signal. The literal
    // is split because "a" is a hex digit and would be read as part of the \xF1 escape.
    if (rssi >= 99)
        return "Sin se\xF1"
               "al";
    if (rssi >= 31) return "-51 o >";
    if (rssi == 0) return "-113 o <";
    // 64-bit: a reply such as "+CSQ: -2147483648" must not overflow. Below 31
    // the value 2 * rssi - 113 is negative, so to_string gives the "-" itself
    // (GCC 12 at -O3 warns falsely, -Wrestrict, about "-" + std::string).
    return std::to_string(2 * static_cast<long long>(rssi) - 113);
}

// From +CPMS: "SM",3,20 this takes SM. The quotes may be at most 5 apart, so a name has up to four
// characters; an empty pair of quotes gives an empty string, not std::nullopt.
std::optional<std::string> parseCpmsStorage(std::string_view line) {
    if (!line.starts_with(kCpms)) return std::nullopt;
    const std::size_t open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos || close - open > 5) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

// Reads the numbers after the first two commas: +CPMS: "SM",3,20 gives 3 used and 20 in total.
// Further storages on the line are ignored, and a number whose comma is absent keeps the report's
// default.
StorageReport parseCpms(std::string_view line) {
    StorageReport report;
    if (!line.starts_with(kCpms)) return report;
    const std::size_t first = line.find(',');
    if (first == std::string_view::npos) return report;
    report.used = readDecimal(line.substr(first + 1));
    const std::size_t next = line.find(',', first + 1);
    if (next == std::string_view::npos) return report;
    report.total = readDecimal(line.substr(next + 1));
    return report;
}

// Once the unread status is found an entry is always returned, with the fields that could not be
// read left as they start. The caller can thus still capture the text that follows.
std::optional<UnreadEntry> parseCmglUnread(std::string_view line) {
    if (!line.starts_with(kCmgl)) return std::nullopt;
    const std::size_t status = line.find(kUnreadStatus);
    if (status == std::string_view::npos) return std::nullopt;
    UnreadEntry entry;
    const std::size_t quote = quotedFieldAt(line, status + kUnreadStatus.size());
    // +CMGL: 1,"REC UNREAD",,,"..." - no quoted sender: captured, but nameless.
    if (quote == std::string_view::npos) return entry;
    const std::size_t sender = quote + 1;
    entry.sender = listField(line, sender);
    // The next quoted field after the sender: the stamp, or the phone-book
    // name when the entry carries one.
    for (std::size_t comma = line.find(',', sender); comma != std::string_view::npos;
         comma = line.find(',', comma + 1)) {
        // In "+34600111222",,"24/01/05,10:30:00+04" the first comma leads to another comma and is
        // passed over; the second leads to the stamp. The stamp's own comma is not reached, as the
        // loop stops there.
        const std::size_t stamp = quotedFieldAt(line, comma + 1);
        if (stamp == std::string_view::npos) continue;
        entry.stamp = listField(line, stamp + 1);
        break;
    }
    return entry;
}

std::optional<UnreadEntry> parseCmglRead(std::string_view line) {
    // A read entry has the layout of an unread one; only the status differs.
    constexpr std::string_view kReadStatus = "\"REC READ\",";
    if (!line.starts_with(kCmgl)) return std::nullopt;
    const std::size_t status = line.find(kReadStatus);
    if (status == std::string_view::npos) return std::nullopt;
    std::string asUnread(line);
    // Putting the unread status in its place lets one parser serve both layouts, so a change to
    // the field rules there applies to read entries too.
    asUnread.replace(status, kReadStatus.size(), kUnreadStatus);
    return parseCmglUnread(asUnread);
}

// In PDU mode the status is a number: +CMGL: 3,1,,24 gives 3 and 1. A text-mode entry has a quote
// after the first comma and is refused, which tells the two forms apart.
std::optional<PduEntry> parseCmglPdu(std::string_view line) {
    if (!line.starts_with(kCmgl)) return std::nullopt;
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::size_t digit = line.find_first_not_of(' ', comma + 1);
    if (digit == std::string_view::npos || line[digit] < '0' || line[digit] > '9') return std::nullopt;
    return PduEntry{readDecimal(line.substr(kCmgl.size(), comma - kCmgl.size())),
                    readDecimal(line.substr(digit))};
}

std::optional<int> parseCmglIndex(std::string_view line) {
    if (!line.starts_with(kCmgl)) return std::nullopt;
    // The digit is checked first so that an entry without an index gives std::nullopt rather than
    // whatever readDecimal makes of other text.
    const std::size_t digit = line.find_first_not_of(' ', kCmgl.size());
    if (digit == std::string_view::npos || line[digit] < '0' || line[digit] > '9') return std::nullopt;
    return readDecimal(line.substr(digit));
}

std::optional<int> parseCmglTextLength(std::string_view line) {
    if (!line.starts_with(kCmgl)) return std::nullopt;
    // Searching from the end passes over the quotes and commas of the sender and stamp. An entry
    // that ends in "24/01/05,10:30:00+04",145,23 leaves ,145,23 and gives 23.
    const std::size_t quote = line.rfind('"');
    if (quote == std::string_view::npos) return std::nullopt;
    // After the last quoted field: ,<tooa>,<length> and nothing else.
    std::string_view tail = line.substr(quote + 1);
    int numbers = 0;
    int last = 0;
    // Each pass takes a comma and at least one digit or returns, so the loop ends.
    while (!tail.empty()) {
        if (tail.front() != ',') return std::nullopt;
        tail.remove_prefix(1);
        while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
        if (digits == 0) return std::nullopt;
        last = readDecimal(tail.substr(0, digits));
        tail.remove_prefix(digits);
        while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
        ++numbers;
    }
    // Exactly two numbers are accepted: with ,1,2,5 the last is no known length, and an entry that
    // ends at its last quote has none.
    if (numbers != 2 || last < 0) return std::nullopt;
    return last;
}

bool isCmti(std::string_view line) { return line.starts_with(kCmti); }

std::optional<int> parseCmtiIndex(std::string_view line) {
    if (!isCmti(line)) return std::nullopt;
    // The index follows the last comma, so +CMTI: "SM",7 gives 7.
    const std::size_t comma = line.rfind(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::size_t digit = line.find_first_not_of(' ', comma + 1);
    if (digit == std::string_view::npos || line[digit] < '0' || line[digit] > '9') return std::nullopt;
    return readDecimal(line.substr(digit));
}

// Only the prefix is compared, so numeric and worded errors both match. isFinalLine relies on this
// to end a command on either.
bool isExtendedError(std::string_view line) {
    return std::any_of(std::begin(kExtendedErrors), std::end(kExtendedErrors),
                       [&](std::string_view prefix) { return line.starts_with(prefix); });
}

std::optional<SimState> parseCpinQuery(std::string_view line) {
    const auto trimmed = [](std::string_view text) {
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::string_view();
        text.remove_prefix(start);
        return text.substr(0, text.find_last_not_of(" \t") + 1);
    };
    struct Code {
        std::string_view text;
        SimState state;
    };
    if (line.starts_with("+CPIN:")) {
        // Codes are compared whole, so "SIM PIN" does not match "SIM PIN2". The second PIN and PUK
        // guard only extra functions of the card, so waiting for one still counts as Ready.
        constexpr Code kCodes[] = {{"READY", SimState::Ready},
                                   {"SIM PIN", SimState::Pin},
                                   {"SIM PUK", SimState::Puk},
                                   {"SIM PIN2", SimState::Ready},
                                   {"SIM PUK2", SimState::Ready}};
        const std::string_view code = trimmed(line.substr(6));
        // An empty code tells nothing and gives std::nullopt, while an unlisted one still shows
        // that the card asks for something and becomes OtherCode.
        if (code.empty()) return std::nullopt;
        for (const Code& c : kCodes)
            if (code == c.text) return c.state;
        return SimState::OtherCode;
    }
    if (!line.starts_with("+CME ERROR:")) return std::nullopt;
    const std::string_view error = trimmed(line.substr(11));
    // A modem reports errors as numbers or as words depending on its settings, so each state is
    // listed in both forms: "10" and "SIM not inserted" are both Missing. Other errors say nothing
    // of the card and give std::nullopt.
    constexpr Code kErrors[] = {{"10", SimState::Missing},
                                {"11", SimState::Pin},
                                {"12", SimState::Puk},
                                {"13", SimState::Failure},
                                {"14", SimState::Busy},
                                {"SIM not inserted", SimState::Missing},
                                {"SIM PIN required", SimState::Pin},
                                {"SIM PUK required", SimState::Puk},
                                {"SIM failure", SimState::Failure},
                                {"SIM busy", SimState::Busy}};
    for (const Code& c : kErrors)
        if (error == c.text) return c.state;
    return std::nullopt;
}

std::optional<Registration> parseCregQuery(std::string_view line) {
    if (!line.starts_with("+CREG:")) return std::nullopt;
    line.remove_prefix(6);
    const std::vector<std::string_view> fields = commaFields(line);
    // <n>,<stat>,... unless the second field is no status (a location area,
    // quoted or not) or there are three: the unsolicited form <stat>,<lac>,<ci>
    // that some modems also give as the reply.
    const auto isStat = [](std::string_view field) {
        return !field.empty() && field.size() <= 2 &&
               field.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // "0,1" reads the second field, 1, and so does 2,1,"00C3","1A2B". With 1,"00C3","1A2B" there
    // are three fields and the first is read; with 5,"00C3","1A2B",7 the second is quoted, so the
    // first is read again.
    const bool withN = fields.size() == 2 || (fields.size() >= 4 && isStat(fields[1]));
    // Index 0 is valid even for a bare "+CREG:", as commaFields gives at least one field; isStat
    // then refuses the empty one.
    const std::string_view stat = fields[withN ? 1 : 0];
    if (!isStat(stat)) return std::nullopt;
    // Codes share states: 6 and 9 count as Home like 1, 7 and 10 as Roaming like 5, and 8 as
    // NotRegistered like 0. A number above 10 gives no answer.
    switch (readDecimal(stat)) {
        case 0:
        case 8:
            return Registration::NotRegistered;
        case 1:
        case 6:
        case 9:
            return Registration::Home;
        case 2:
            return Registration::Searching;
        case 3:
            return Registration::Denied;
        case 4:
            return Registration::Unknown;
        case 5:
        case 7:
        case 10:
            return Registration::Roaming;
        default:
            return std::nullopt;
    }
}

std::optional<SubmitParameters> parseCsmpQuery(std::string_view line) {
    constexpr std::string_view kCsmp = "+CSMP:";
    if (!line.starts_with(kCsmp)) return std::nullopt;
    const std::vector<std::string_view> fields = commaFields(line.substr(kCsmp.size()));
    // A validity given as a quoted time stamp has a comma inside it, which makes five fields, so
    // such a reply is refused.
    if (fields.size() != 4) return std::nullopt;
    SubmitParameters parameters;
    // The pointers stand in the order of the fields on the line: "17,167,0,0" sets firstOctet to
    // 17 and validity to 167. Reordering them would swap the values unnoticed.
    int* const values[] = {&parameters.firstOctet, &parameters.validity, &parameters.protocol,
                           &parameters.coding};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<int> value = octetField(fields[i]);
        // One bad field refuses the whole line, so a caller never gets a partly filled set.
        if (!value) return std::nullopt;
        *values[i] = *value;
    }
    return parameters;
}

}  // namespace quorvin
