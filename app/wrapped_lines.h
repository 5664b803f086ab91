// Where the received-message log's lines wrap on screen. The text is the log's
// bytes, every line ended by CR LF; a line wider than the row is broken after
// its last blank that fits, or inside a word too long for a row. Widths come
// from a table of one advance per byte, so a line whose length times the
// widest advance fits (nearly every line of the log) takes one row without
// being looked at, and only the lines that do wrap are stored. Adding lines at
// the end costs those lines only; a new width costs one pass over the lines.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

class WrappedLines {
public:
    // The advance of each byte as drawn; blanks (space and tab) are where lines break.
    using Advances = std::array<double, 256>;

    // One row on screen: bytes [begin, end) of the text, part of line `line`.
    struct Row {
        std::size_t line = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // Wraps every line again for these advances and the width rows must fit
    // in; a row holds at least one byte however narrow. Until the first call,
    // or with a width of 0, no line wraps.
    void relayout(const Advances& advances, double width);
    double width() const { return width_; }

    // Reads lines from `text`, which must outlive this object.
    explicit WrappedLines(const std::string& text) : text_(text) {}

    // Indexes the text afresh (after a load or a clear). Only whole lines are
    // indexed: the log's text always ends its lines.
    void reset();
    // Indexes the lines added at the end of the text since the last call.
    void extend();

    std::size_t lineCount() const { return starts_.size(); }
    std::size_t rowCount() const;
    // Bytes of line `line` without its line end.
    std::string_view line(std::size_t line) const;
    std::string_view bytes(const Row& row) const {
        return std::string_view(text_).substr(row.begin, row.end - row.begin);
    }
    // Row `row` (0 <= row < rowCount()).
    Row row(std::size_t row) const;
    // The row holding byte `offset` of line `line`.
    std::size_t rowOf(std::size_t line, std::size_t offset) const;

private:
    // A line that takes more than one row.
    struct Wrapped {
        std::size_t line;
        std::size_t firstRow;    // its first row on screen
        std::size_t firstBreak;  // its breaks in breaks_ start here
    };

    std::size_t lineEnd(std::size_t line) const;
    std::size_t rowsOf(const Wrapped& wrapped) const;
    // The first row of `line`, which may be lineCount().
    std::size_t firstRow(std::size_t line) const;
    void index();
    void wrap(std::size_t firstLine);
    void breakLine(std::size_t line);

    const std::string& text_;
    Advances advances_{};
    double widest_ = 0;
    double width_ = 0;
    std::size_t indexed_ = 0;          // bytes of the text covered by starts_
    std::vector<std::size_t> starts_;  // where each line begins in the text
    std::vector<Wrapped> wrapped_;     // lines of more than one row, in order
    std::vector<std::size_t> breaks_;  // where their second and later rows begin
};

}  // namespace quorvin
