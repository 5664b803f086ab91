/*
 * Delivers a script's lines one by one from a buffer refilled in fixed pieces. open() first runs a
 * separate counting pass over the same path, then resets the reading position, so it has to come
 * before next(). The counting and the reading apply the same line rules in two loops, and a change
 * to one must be made in the other or the count no longer fits the lines delivered. Failures in
 * open() are returned with a text; those in next() are thrown.
 */
#include "script/script_file.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "platform/system_error.h"

namespace quorvin {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// Counts the lines of the file piece by piece, with the rules of next():
// every line end counts one line, and so does text after the last one.
bool countLines(const QString& path, int& count, QString& error) {
    // A second handle on the path, so that counting doesn't move the position of the one next()
    // reads from.
    ReadableFile file;
    if (file.open(path, error) != ReadOutcome::Read) return false;
    std::string piece(kPieceBytes, '\0');
    long long lines = 0;
    bool inLine = false;  // bytes since the last line end
    bool afterCr = false;
    for (;;) {
        const long n = file.read(piece.data(), piece.size());
        if (n < 0) {
            error = systemErrorText(errno);
            return false;
        }
        if (n == 0) break;
        const char* p = piece.data();
        const char* const end = p + n;
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(n)));
        const char* const stop = nul ? nul : end;
        for (; p < stop; ++p) {
            const char c = *p;
            // The flag outlives the piece, so a CR LF split between two reads still counts once.
            // In "a\r\n\nb" the first LF is skipped and the second counts: three lines.
            if (c == '\n' && afterCr) {
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                ++lines;
                inLine = false;
            } else {
                inLine = true;
            }
        }
        if (nul) break;
    }
    if (inLine) ++lines;
    count = lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
    return true;
}

}  // namespace

ReadOutcome ScriptFile::open(const QString& path, QString& error) {
    const ReadOutcome opened = file_.open(path, error);
    if (opened != ReadOutcome::Read) return opened;
    if (!countLines(path, lineCount_, error)) return ReadOutcome::Failed;
    piece_.clear();
    at_ = 0;
    ended_ = false;
    afterCr_ = false;
    return ReadOutcome::Read;
}

// False means end of file, with the buffer left empty.
bool ScriptFile::fill() {
    piece_.resize(kPieceBytes);
    const long n = file_.read(piece_.data(), piece_.size());
    if (n < 0) throw std::runtime_error("script read failed");
    piece_.resize(static_cast<std::size_t>(n));
    at_ = 0;
    return n > 0;
}

std::optional<std::string> ScriptFile::next() {
    std::string line;
    // Tells a last line without an end from no line at all: after "a\n" the next call finds
    // nothing and returns std::nullopt, not an empty line.
    bool started = false;
    while (!ended_) {
        if (at_ == piece_.size() && !fill()) {
            ended_ = true;
            break;
        }
        // The LF of a CR LF is dropped here, on the following call, so a line ending in CR is
        // returned without reading ahead.
        if (afterCr_) {
            afterCr_ = false;
            if (piece_[at_] == '\n') {
                ++at_;
                continue;
            }
        }
        const char* const from = piece_.data() + at_;
        const std::size_t left = piece_.size() - at_;
        std::size_t n = 0;
        while (n < left && from[n] != '\r' && from[n] != '\n' && from[n] != '\0') ++n;
        if (n > 0) started = true;
        if (line.size() < kScriptLineMaxBytes)
            line.append(from, std::min(n, kScriptLineMaxBytes - line.size()));
        // Moves past the bytes over the limit as well, so the rest of an overlong line is not
        // taken for a new one.
        at_ += n;
        if (at_ == piece_.size()) continue;  // the line goes on in the next piece
        const char end = piece_[at_++];
        if (end == '\0') {
            ended_ = true;
            break;
        }
        afterCr_ = end == '\r';
        return line;
    }
    if (!started) return std::nullopt;
    return line;
}

}  // namespace quorvin
