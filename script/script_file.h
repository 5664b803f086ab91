// A script file read as it runs: a piece at a time, so that memory stays a
// few pieces whatever the file's size, and the first line goes out at once.
// The lines are those of splitScriptLines: they end at CR LF, at a CR alone or
// at an LF alone, the last one needs no end, and a NUL byte ends the text.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/growing_file.h"
#include "script/script_interpreter.h"

namespace quorvin {

// A line keeps at most this many bytes; the rest of a longer line is skipped.
// No modem takes a command or a message body anywhere near as long.
inline constexpr std::size_t kScriptLineMaxBytes = 1024 * 1024;

class ScriptFile final : public ScriptLines {
public:
    // Opens the file: Missing, Read (open) or Failed, with `error` saying why
    // in Spanish. Only a regular file is ever opened for reading (a FIFO or
    // a device is refused unopened), and its lines are counted, a piece at a
    // time, for the progress bar.
    ReadOutcome open(const QString& path, QString& error);
    // The number of lines when the file was opened.
    int lineCount() const { return lineCount_; }

    // The next line; std::nullopt at the end of the text. A read error
    // throws std::runtime_error.
    std::optional<std::string> next() override;

private:
    bool fill();

    ReadableFile file_;
    std::string piece_;
    std::size_t at_ = 0;
    bool ended_ = false;
    bool afterCr_ = false;  // the last line ended with a CR: an LF right after it belongs to it
    int lineCount_ = 0;
};

}  // namespace quorvin
