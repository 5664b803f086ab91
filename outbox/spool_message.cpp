/*
 * Turns a spool file's bytes into a number and text, or into a reason for refusal, and reads back
 * the progress lines on top. Both rest on lineAt and splitHeader, whose results are views into the
 * caller's buffer. parseSpoolFile refuses the spool's own header names, while readSpoolProgress
 * accepts just those and stops at the first other line. So those first headerBytes bytes must be
 * cut off before parseSpoolFile can accept a file that has them.
 */
#include "outbox/spool_message.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>

#include "outbox/sent_delivery.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kMaxNumberDigits = 20;

// parseSpoolFile refuses these names and readSpoolProgress stops at a name not listed. A new
// header of the spool's own must be added here, or droppers could supply it and progress lines
// below it would go uncounted.
constexpr std::array kSpoolOwnHeaders = {kAttemptHeader,   kAttemptFailedHeader, kSentHeader,
                                         kReferenceHeader, kPartsHeader,         kFailedHeader,
                                         kUncertainHeader, kReasonHeader};

bool isOwnHeader(std::string_view name) {
    return std::any_of(kSpoolOwnHeaders.begin(), kSpoolOwnHeaders.end(),
                       [name](std::string_view own) { return equalsIgnoreCaseCp1252(own, name); });
}

bool isNameByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One header line: "Name: value". nullopt when the line has no such form.
struct HeaderLine {
    std::string_view name;
    std::string_view value;
};
// Splits at the first colon, so the value may hold more: "Note: a:b" gives "a:b". A blank before
// the colon fails isNameByte, so "To : 5" is no header.
std::optional<HeaderLine> splitHeader(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), isNameByte)) return std::nullopt;
    return HeaderLine{name, trimBlanks(line.substr(colon + 1))};
}

// The line starting at `pos` without its line end, and where the next one
// starts; nullopt when no line end follows.
struct Line {
    std::string_view text;
    std::size_t next;
};
// "To: 5\r\n" read at 0 gives the text "To: 5" and next 7. Bytes after the last '\n' are not a
// line, which ends the callers' loops.
std::optional<Line> lineAt(std::string_view bytes, std::size_t pos) {
    const auto end = bytes.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view text = bytes.substr(pos, end - pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return Line{text, end + 1};
}

bool isValidUtf8(std::string_view bytes) {
    // The decoder is lazy: the conversion to QString runs it, so hasError must come after.
    // Stateless makes a sequence cut off at the end an error instead of state kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    return !decoder.hasError();
}

bool hasControlBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // bytes without this cast. A tab is refused too.
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n' && b != '\r') || b == 0x7F;
    });
}

// Shows a dropper's value in a reason only when it is plain printable ASCII.
std::string quotedIfPrintable(std::string_view value) {
    const bool printable = value.size() <= 40 && std::all_of(value.begin(), value.end(),
                                                             [](char c) { return c >= 0x20 && c < 0x7F; });
    return printable ? "«" + std::string(value) + "» " : std::string();
}

}  // namespace

bool isValidSpoolNumber(std::string_view number) {
    // The '+' is outside the digit limit, so 21 characters can pass with it; "+" alone leaves
    // nothing and fails.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    return !number.empty() && number.size() <= kMaxNumberDigits &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string invalidNumberReason(std::string_view number) {
    return "el número " + quotedIfPrintable(number) +
           "no es válido: solo dígitos (hasta 20), con un + inicial si hace falta";
}

std::variant<SpoolMessage, MalformedSpoolFile> parseSpoolFile(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    // Unset means no "To:" line was seen; a "To:" with nothing after it sets an empty value and
    // gets the invalid-number reason instead.
    std::optional<std::string_view> number;
    std::size_t pos = 0;
    for (int lineNumber = 1;; ++lineNumber) {
        const auto line = lineAt(bytes, pos);
        if (!line) return MalformedSpoolFile{"falta la línea en blanco que separa los encabezados del texto"};
        pos = line->next;
        if (line->text.empty()) break;
        const auto header = splitHeader(line->text);
        if (!header)
            return MalformedSpoolFile{"la línea " + std::to_string(lineNumber) +
                                      " no es un encabezado «Nombre: valor» (¿falta la línea en blanco antes "
                                      "del texto?)"};
        if (isOwnHeader(header->name))
            return MalformedSpoolFile{"el encabezado «" + std::string(header->name) +
                                      ":» lo escribe Quorvin, no quien deja el archivo"};
        if (equalsIgnoreCaseCp1252(header->name, "To")) {
            if (number) return MalformedSpoolFile{"el encabezado «To:» aparece más de una vez"};
            number = header->value;
        }
    }
    if (!number) return MalformedSpoolFile{"falta el encabezado «To:» con el número de destino"};
    if (!isValidSpoolNumber(*number)) return MalformedSpoolFile{invalidNumberReason(*number)};

    std::string_view text = bytes.substr(pos);
    if (!isValidUtf8(text)) return MalformedSpoolFile{"el texto no es UTF-8 válido (¿un archivo binario?)"};
    if (hasControlBytes(text))
        return MalformedSpoolFile{"el texto contiene caracteres de control (¿un archivo binario?)"};
    // Editors and "echo" end the last line; that line end is not part of the message.
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    // Tested after the line end is dropped, so a text of one bare line end counts as empty.
    // "a\n\n" loses one and stays "a\n".
    if (text.empty()) return MalformedSpoolFile{"el mensaje no tiene texto"};
    return SpoolMessage{std::string(*number), std::string(text), reportRequestedIn(bytes)};
}

// Number "5" and text "hi" give "To: 5\n\nhi\n", which parseSpoolFile reads back as "hi". The
// number is not checked here.
std::string formatSpoolFile(std::string_view number, std::string_view text) {
    std::string file = "To: ";
    file.append(number);
    file.append("\n\n");
    file.append(text);
    if (!text.ends_with('\n')) file.push_back('\n');
    return file;
}

std::string spoolHeaderLine(std::string_view name, std::string_view value) {
    std::string line(name);
    line.append(": ");
    line.append(value);
    line.push_back('\n');
    return line;
}

SpoolProgress readSpoolProgress(std::string_view bytes) {
    SpoolProgress progress;
    std::size_t pos = 0;
    while (const auto line = lineAt(bytes, pos)) {
        const auto header = splitHeader(line->text);
        // A blank line, a byte-order mark or the dropper's first header ends the block; own names
        // further down are not counted.
        if (!header || !isOwnHeader(header->name)) break;
        if (equalsIgnoreCaseCp1252(header->name, kAttemptHeader)) {
            ++progress.attemptsStarted;
        } else if (equalsIgnoreCaseCp1252(header->name, kAttemptFailedHeader)) {
            ++progress.attemptsFailed;
            // "Attempt-Failed: <n> <reason>"
            const auto blank = header->value.find(' ');
            // "2 no answer" gives "no answer"; a value without a blank clears the reason of an
            // earlier line.
            progress.lastFailure = blank == std::string_view::npos
                                       ? std::string()
                                       : std::string(header->value.substr(blank + 1));
        } else if (equalsIgnoreCaseCp1252(header->name, kSentHeader)) {
            progress.outcomeSent = true;
        } else if (equalsIgnoreCaseCp1252(header->name, kFailedHeader) ||
                   equalsIgnoreCaseCp1252(header->name, kUncertainHeader)) {
            progress.outcomeSent = false;
        }
        pos = line->next;
    }
    // pos moves past own lines only: "Attempt: 1\nTo: 5\n" gives 11, the offset where the
    // dropper's part starts.
    progress.headerBytes = pos;
    return progress;
}

// The first match wins. Lines without header form are skipped, and the blank line ends the search,
// so the text is not looked at.
std::optional<std::string> spoolHeader(std::string_view bytes, std::string_view name) {
    std::size_t pos = 0;
    while (const auto line = lineAt(bytes, pos)) {
        if (line->text.empty()) break;
        if (const auto header = splitHeader(line->text); header && equalsIgnoreCaseCp1252(header->name, name))
            return std::string(header->value);
        pos = line->next;
    }
    return std::nullopt;
}

}  // namespace quorvin
