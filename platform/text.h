// Byte-string helpers for the Windows-1252 text that the modem, the script
// files, command.txt and rxsms.dat carry. Text stays bytes everywhere; it is
// turned into Unicode only where a widget shows it and back only where the
// operator types it.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

// Removes the bytes 0 to 32 (blanks and control characters) at both ends.
std::string_view trimControl(std::string_view text);

// The Windows-1252 lower-case mapping: A-Z, À-Þ except × (0xD7), and
// Š Œ Ž Ÿ (0x8A 0x8C 0x8E 0x9F) become small letters; nothing else changes.
unsigned char lowerCp1252(unsigned char c);
std::string lowerCp1252(std::string_view text);
// Whole-text comparison under the Windows-1252 lower-case mapping.
bool equalsIgnoreCaseCp1252(std::string_view a, std::string_view b);

// Windows-1252 bytes to Unicode for display. The five bytes that Windows-1252
// leaves undefined are shown as the control characters of the same value.
QString fromCp1252(std::string_view bytes);

// Unicode typed by the operator to Windows-1252; characters outside the code
// page become '?'.
std::string toCp1252(const QString& text);

// Unicode to Windows-1252 when every character has a Windows-1252 form;
// otherwise std::nullopt, and `unmappable` (when given) gets the characters
// that have none, each once, in their order.
std::optional<std::string> toCp1252Exact(const QString& text, QString* unmappable = nullptr);

// Unicode to Windows-1252 for texts that must keep every character (the
// received-message log): a character Windows-1252 lacks is written as its
// code point in angle brackets, "<U+2192>" for "→", "<U+1F600>" for "😀"
// (four to six upper-case hexadecimal digits); a lone surrogate likewise.
std::string toCp1252Visible(const QString& text);
// The way back: Windows-1252 bytes to Unicode, each "<U+XXXX>" form (four to
// six upper-case hexadecimal digits naming a character Windows-1252 lacks)
// turned into its character. A literal "<U+00E1>" in a message (a character
// Windows-1252 has) stays as it is, as does any other text.
QString fromCp1252Visible(std::string_view bytes);

// The lines of a traffic-log text as the screen, the day files and the
// service's output show them: split at CR LF, CR or LF, and every other
// control character written as its ASCII name in angle brackets, so that
// nothing invisible reaches a file or a terminal: Ctrl-Z (the end of a
// message we send) is "<SUB>", ESC "<ESC>", a tab "<HT>", NUL "<NUL>", DEL
// "<DEL>"; a C1 control (from one of the five bytes Windows-1252 leaves
// undefined) is written as its code point, "<U+0081>".
QStringList visibleLines(const QString& text);

// Each character of `characters` in angle quotes, blank-separated: «á» «ó»,
// for messages that name characters; with `codePoints`, each followed by its
// code point, «→» (U+2192), which survives where the character cannot be shown.
QString quotedCharacters(const QString& characters, bool codePoints = false);

// Whether `bytes` is well-formed UTF-8 holding at least one byte beyond ASCII,
// as a file saved by a Linux editor is. Windows-1252 text with letters such
// as "Í" (a lone 0xCD) is not.
bool isUtf8BeyondAscii(std::string_view bytes);

// Reads a decimal integer as the C library's atoi does: leading white space,
// an optional sign, then digits up to the first other byte; 0 without digits.
// Saturates instead of overflowing.
int readDecimal(std::string_view text);

}  // namespace quorvin
