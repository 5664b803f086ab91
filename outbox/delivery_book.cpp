/*
 * Keeps the book of sent messages and the status reports that answer them, in memory and in an
 * append-only text file of one tab-separated record per line. A send or a new report changes the
 * memory first; its line is then queued in unsaved_ and written by retry(), so a failed write
 * loses nothing while the object lives. load() replays the lines in file order through the same
 * apply() that handles live reports, which makes the order of lines part of the data: a message
 * must come before its reports. compact() replaces the whole file once old messages can go, and
 * keeps that order.
 */
#include "outbox/delivery_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "outbox/spool_folder.h"
#include "platform/atomic_file.h"
#include "platform/growing_file.h"

namespace quorvin {
namespace {

// First field of each line and part of the file format: with another word here, readLine() would
// count the lines already on disk as damaged.
constexpr std::string_view kSentRecord = "enviado";
constexpr std::string_view kReportRecord = "informe";

// Fields are separated by tabs; a tab, a line end or a backslash inside one
// is written with a backslash.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Undoes escaped() from left to right, so a doubled backslash followed by t comes back as a
// backslash and a t, not as a tab. A backslash before any other character is dropped, and one at
// the very end is kept.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The loop runs one step past the end to close the last field, so an empty line still gives one
// empty field and f[0] exists for every caller. The views point into the caller's line.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != '\t') continue;
        fields.push_back(line.substr(start, i - start));
        start = i + 1;
    }
    return fields;
}

// The whole text must be the number: an empty field, trailing characters, a leading plus or a
// value beyond 64 bits gives nullopt.
std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string digitsOf(std::string_view number) {
    std::string digits;
    for (const char c : number)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// References 12 and 13 give "12,13"; no references give an empty field, which readLine() takes
// back as none.
std::string joined(const std::vector<int>& references) {
    std::string out;
    for (const int reference : references) {
        if (!out.empty()) out += ',';
        out += std::to_string(reference);
    }
    return out;
}

// readLine() picks the fields by position and wants exactly seven, so the order here and there
// must change together. Only free text is escaped; numbers cannot hold a tab or a line end.
std::string sentRecord(const SentMessage& message) {
    return std::string(kSentRecord) + '\t' + std::to_string(message.id) + '\t' +
           std::to_string(message.sentAt) + '\t' + escaped(message.number) + '\t' +
           joined(message.references) + '\t' + escaped(message.spoolFile) + '\t' + escaped(message.text) +
           '\n';
}

std::string reportRecord(const SmsStatusReport& report, std::int64_t receivedAt) {
    return std::string(kReportRecord) + '\t' + std::to_string(receivedAt) + '\t' +
           std::to_string(report.reference) + '\t' + escaped(report.recipient.toStdString()) + '\t' +
           escaped(report.serviceStamp) + '\t' + escaped(report.dischargeTime) + '\t' +
           std::to_string(report.status) + '\n';
}

}  // namespace

// Compares digits only and lets one number lack the prefix of the other: "+34600111222" matches
// "600111222", since the nine digits end the longer one. Below seven digits only equality counts,
// so the short number 11222 does not match it. A number without digits matches nothing.
bool sameRecipient(std::string_view sentNumber, std::string_view reportRecipient) {
    const std::string a = digitsOf(sentNumber);
    const std::string b = digitsOf(reportRecipient);
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const std::string& shorter = a.size() < b.size() ? a : b;
    const std::string& longer = a.size() < b.size() ? b : a;
    return shorter.size() >= 7 && longer.ends_with(shorter);
}

// One failed part decides the whole message at once, whatever the others say. Delivered needs a
// final report for every part: with one part delivered and the other open the state is Waiting,
// and Pending if that other has a temporary status. A message without parts stays Waiting.
SentState SentMessage::state() const {
    bool pending = false;
    bool allDelivered = !parts.empty();
    for (const auto& part : parts) {
        if (!part) {
            allDelivered = false;
            continue;
        }
        switch (deliveryStateOf(part->status)) {
            case DeliveryState::Failed:
                return SentState::Failed;
            case DeliveryState::Pending:
                pending = true;
                allDelivered = false;
                break;
            case DeliveryState::Delivered:
                break;
        }
    }
    if (allDelivered) return SentState::Delivered;
    return pending ? SentState::Pending : SentState::Waiting;
}

// The report that stands for a settled message: the first failed part in part order, or for a
// delivered one the part whose report came last, the later part winning a tie.
std::optional<PartReport> SentMessage::outcome() const {
    const SentState now = state();
    if (now != SentState::Delivered && now != SentState::Failed) return std::nullopt;
    std::optional<PartReport> last;
    for (const auto& part : parts) {
        if (!part) continue;
        const DeliveryState partState = deliveryStateOf(part->status);
        if (now == SentState::Failed && partState == DeliveryState::Failed) return part;
        if (now == SentState::Delivered && (!last || part->receivedAt >= last->receivedAt)) last = part;
    }
    return last;
}

// An empty path means a book kept in memory only, and a missing file is an empty book. Damaged
// lines still return true but leave a notice in error, so callers must look at both.
bool DeliveryBook::load(std::string& error) {
    if (path_.empty()) return true;
    std::string bytes;
    FileStamp stamp;
    QString why;
    switch (readWholeFile(QString::fromStdString(path_), bytes, stamp, why)) {
        case ReadOutcome::Missing:
            return true;
        case ReadOutcome::Failed:
            // Blocks retry() and compact() from now on, so that a file whose contents are unknown
            // is neither extended nor replaced.
            readable_ = false;
            error = why.toStdString();
            return false;
        case ReadOutcome::Read:
            break;
    }
    int damaged = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (!readLine(std::string_view(bytes).substr(start, end - start))) ++damaged;
        start = end + 1;
    }
    // A line a kill cut short is ended before the next one is written.
    if (!bytes.empty() && bytes.back() != '\n') unsaved_ = "\n";
    if (damaged > 0) error = std::to_string(damaged) + " líneas ilegibles en " + path_ + " se pasan por alto";
    return true;
}

bool DeliveryBook::readLine(std::string_view line) {
    if (line.empty()) return true;
    const auto f = splitTabs(line);
    if (f[0] == kSentRecord && f.size() == 7) {
        SentMessage message;
        const auto id = integer(f[1]);
        const auto sentAt = integer(f[2]);
        if (!id || !sentAt) return false;
        message.id = *id;
        message.sentAt = *sentAt;
        message.number = unescaped(f[3]);
        std::string_view refs = f[4];
        while (!refs.empty()) {
            const auto comma = refs.find(',');
            const auto value = integer(refs.substr(0, comma));
            // A message reference is one byte in the SMS protocol, hence 0 to 255.
            if (!value || *value < 0 || *value > 255) return false;
            message.references.push_back(static_cast<int>(*value));
            refs = comma == std::string_view::npos ? std::string_view() : refs.substr(comma + 1);
        }
        message.spoolFile = unescaped(f[5]);
        message.text = unescaped(f[6]);
        // All parts start open; the report lines further down the file fill them through apply().
        message.parts.resize(message.references.size());
        messages_.push_back(std::move(message));
        ++revision_;
        return true;
    }
    if (f[0] == kReportRecord && f.size() == 7) {
        const auto receivedAt = integer(f[1]);
        const auto reference = integer(f[2]);
        const auto status = integer(f[6]);
        if (!receivedAt || !reference || !status) return false;
        SmsStatusReport report;
        report.reference = static_cast<int>(*reference);
        report.recipient = QString::fromStdString(unescaped(f[3]));
        report.serviceStamp = unescaped(f[4]);
        report.dischargeTime = unescaped(f[5]);
        report.status = static_cast<int>(*status);
        // Replayed with the time the report arrived, not the present time, so the window test in
        // apply() comes out as it did then.
        apply(report, *receivedAt);
        return true;
    }
    return false;
}

// The pointer goes into messages_ and is good only until the next recordSend(), compact() or
// load().
const SentMessage* DeliveryBook::message(std::int64_t id) const {
    for (const SentMessage& message : messages_)
        if (message.id == id) return &message;
    return nullptr;
}

// Fills in the caller's id and empties its parts, one slot for each reference at the same index.
// False means only that the line is not on disk yet: the message is in the book and its line stays
// queued for retry().
bool DeliveryBook::recordSend(SentMessage& message, std::string& error) {
    message.id = messages_.empty() ? 1 : messages_.back().id + 1;
    message.parts.assign(message.references.size(), std::nullopt);
    messages_.push_back(message);
    ++revision_;
    return append(sentRecord(message), error);
}

DeliveryBook::Applied DeliveryBook::recordReport(const SmsStatusReport& report, std::int64_t now,
                                                 std::string& error) {
    // The same report read twice (listed, then read again) is kept once.
    for (const UnmatchedReport& kept : unmatched_)
        if (kept.report == report) return {std::nullopt, false, true};
    // A part keeps no service stamp, so the comparison rests on reference, status, discharge time
    // and recipient. A delivery report after a temporary one differs in status and is not taken
    // for a repeat.
    for (const SentMessage& message : messages_)
        for (std::size_t i = 0; i < message.references.size(); ++i)
            if (message.references[i] == report.reference && message.parts[i] &&
                message.parts[i]->status == report.status &&
                message.parts[i]->dischargeTime == report.dischargeTime &&
                sameRecipient(message.number, report.recipient.toStdString()))
                return {message.id, false, true};
    // A failed write shows only in error; the report has been applied and its record waits in
    // unsaved_.
    const Applied applied = apply(report, now);
    append(reportRecord(report, now), error);
    return applied;
}

DeliveryBook::Applied DeliveryBook::apply(const SmsStatusReport& report, std::int64_t now) {
    ++revision_;
    // The newest open part with this reference to this number, within the window.
    for (auto message = messages_.rbegin(); message != messages_.rend(); ++message) {
        // Stopping here instead of skipping relies on messages_ being in order of sending:
        // everything before this one is older still. References are a single byte and come round
        // again, so without the window a report could settle a long-past message.
        if (now - message->sentAt > window_) break;
        if (!sameRecipient(message->number, report.recipient.toStdString())) continue;
        for (std::size_t i = 0; i < message->references.size(); ++i) {
            if (message->references[i] != report.reference) continue;
            const auto& part = message->parts[i];
            // A temporary status may be replaced, a final one may not; the search then goes on to
            // other parts and older messages with the same reference.
            if (part && deliveryStateOf(part->status) != DeliveryState::Pending) continue;
            const SentState before = message->state();
            message->parts[i] = PartReport{report.status, report.dischargeTime, now};
            const SentState after = message->state();
            // True only for the report that brings the message to its end. Of two parts, the first
            // delivery leaves it Waiting and the second settles it; after a failure, reports for
            // the remaining parts change nothing and give false.
            const bool settled =
                after != before && (after == SentState::Delivered || after == SentState::Failed);
            return {message->id, settled};
        }
    }
    // Kept so that recordReport() knows the report if it is read again, and so that compact() can
    // write it back.
    unmatched_.push_back({now, report});
    return {};
}

bool DeliveryBook::append(std::string line, std::string& error) {
    unsaved_ += line;
    return retry(error);
}

// Writes everything queued, in order, as one block; true also when nothing waits. On failure
// unsaved_ is left whole, so a later call starts again from its first byte.
bool DeliveryBook::retry(std::string& error) {
    if (unsaved_.empty() || path_.empty()) {
        if (path_.empty()) unsaved_.clear();
        return true;
    }
    if (!readable_) {
        error = "no se escribe en " + path_ + ", que no se pudo leer";
        return false;
    }
    // Asked before open(), which creates the file and would hide that it is new.
    const bool existed = ::access(path_.c_str(), F_OK) == 0;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // A short or failed write is cut back, so the file never ends in a part of our line.
    const off_t before = ::lseek(fd, 0, SEEK_END);
    std::string_view rest(unsaved_);
    bool ok = before >= 0;
    while (ok && !rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The queue may be cleared only after the data has reached the disk, so a failed sync counts
    // as a failed write.
    if (ok && ::fdatasync(fd) != 0) ok = false;
    if (!ok) {
        error = path_ + ": " + std::strerror(errno);
        if (before >= 0 && ::ftruncate(fd, before) != 0) {
            // Left as it is: the next load passes over the cut line.
        }
        ::close(fd);
        return false;
    }
    ::close(fd);
    unsaved_.clear();
    if (!existed) {
        const auto slash = path_.rfind('/');
        // A new file's name lives in its folder, which needs a sync of its own for the file to
        // survive a power loss.
        syncFolder(slash == std::string::npos ? std::string(".") : path_.substr(0, slash));
    }
    return true;
}

// Settled messages go after one window, unsettled ones after two. With a window of 100, a
// delivered message aged 150 is dropped and a waiting one stays until its age passes 200. Within
// the window none goes, as apply() may still match reports to it.
bool DeliveryBook::dropped(const SentMessage& message, std::int64_t now) const {
    const std::int64_t age = now - message.sentAt;
    if (age <= window_) return false;
    const SentState state = message.state();
    return state == SentState::Delivered || state == SentState::Failed || age > 2 * window_;
}

std::size_t DeliveryBook::compactable(std::int64_t now) const {
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [&](const SentMessage& m) { return dropped(m, now); }));
}

// Does nothing, successfully, unless at least one message can be dropped. Memory changes only
// after the new file is in place, so a failure leaves the messages, the queue and the old file's
// role as they were.
bool DeliveryBook::compact(std::int64_t now, std::string& error) {
    if (path_.empty() || !readable_ || compactable(now) == 0) return true;
    // Unmatched reports first: read back before any message, they match
    // none again. Each message is followed by the last report of each of
    // its parts, so that read back it is the newest one they can match.
    std::string bytes;
    for (const UnmatchedReport& kept : unmatched_) bytes += reportRecord(kept.report, kept.receivedAt);
    std::vector<SentMessage> kept;
    for (const SentMessage& message : messages_) {
        if (dropped(message, now)) continue;
        bytes += sentRecord(message);
        for (std::size_t i = 0; i < message.parts.size(); ++i) {
            const auto& part = message.parts[i];
            if (!part) continue;
            SmsStatusReport report;
            report.reference = message.references[i];
            // The sent number stands in for the recipient the report named, which a part does not
            // keep; it matches its own message when read back.
            report.recipient = QString::fromStdString(message.number);
            report.dischargeTime = part->dischargeTime;
            report.status = part->status;
            bytes += reportRecord(report, part->receivedAt);
        }
        kept.push_back(message);
    }
    QString why;
    if (!writeFileAtomically(QString::fromStdString(path_), bytes, &why)) {
        error = path_ + ": " + why.toStdString();
        return false;
    }
    // What was waiting to be appended is in the new file.
    unsaved_.clear();
    messages_ = std::move(kept);
    ++revision_;
    return true;
}

}  // namespace quorvin
