// The file format of the outgoing spool: header lines ("To: <number>" and any
// others of the dropper's own), a blank line, then the text in UTF-8. The
// spool adds its own header lines at the top as a message goes through it:
// "Attempt:" and "Attempt-Failed:" while it is being sent, then "Sent:",
// "Message-Reference:" and "Parts:", or "Failed:" (or "Uncertain:", possibly
// sent) and "Reason:". A dropped
// file may not use those names itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvin {

// What a dropped file asks for.
struct SpoolMessage {
    std::string number;            // as written, blanks around it dropped
    std::string text;              // UTF-8; one line end at its very end dropped
    bool reportRequested = false;  // "Report: yes": a status report is asked for
    friend bool operator==(const SpoolMessage&, const SpoolMessage&) = default;
};

// Why a file is not a message (Spanish, UTF-8), for the "Reason:" header.
struct MalformedSpoolFile {
    std::string reason;
};

// Reads a dropped file. Header names ignore letter case; lines may end in
// LF or CR LF; a UTF-8 byte-order mark at the start is skipped. The text must
// be valid UTF-8 without control characters other than line ends: a byte such
// as Ctrl-Z or ESC would end or cancel the modem's text entry, and what came
// after it would reach the modem as a command.
std::variant<SpoolMessage, MalformedSpoolFile> parseSpoolFile(std::string_view bytes);

// A destination number: an optional '+' and 1 to 20 digits (the longest
// address a GSM network carries), nothing else.
bool isValidSpoolNumber(std::string_view number);
std::string invalidNumberReason(std::string_view number);

// A file as quorvin-enviar writes it.
std::string formatSpoolFile(std::string_view number, std::string_view text);

// The spool's own lines at the top of a claimed file.
struct SpoolProgress {
    int attemptsStarted = 0;
    int attemptsFailed = 0;           // attempts that ended without the text reaching the modem
    std::string lastFailure;          // the reason of the last of them
    std::optional<bool> outcomeSent;  // an outcome is recorded: sent (true) or failed or uncertain (false)
    std::size_t headerBytes = 0;      // the length of the spool's own lines
};
SpoolProgress readSpoolProgress(std::string_view bytes);

// One header line of the spool's own ("Name: value\n").
std::string spoolHeaderLine(std::string_view name, std::string_view value);

inline constexpr std::string_view kAttemptHeader = "Attempt";
inline constexpr std::string_view kAttemptFailedHeader = "Attempt-Failed";
inline constexpr std::string_view kSentHeader = "Sent";
inline constexpr std::string_view kReferenceHeader = "Message-Reference";
inline constexpr std::string_view kPartsHeader = "Parts";
inline constexpr std::string_view kFailedHeader = "Failed";
// In place of "Failed:" when the message may have gone: it is never sent again.
inline constexpr std::string_view kUncertainHeader = "Uncertain";
inline constexpr std::string_view kReasonHeader = "Reason";

// The value of header `name` in the header block of `bytes` (case ignored),
// nullopt when absent. For readers of sent/ and failed/ files.
std::optional<std::string> spoolHeader(std::string_view bytes, std::string_view name);

}  // namespace quorvin
