// Where the received-message log's lines wrap, with every byte one unit wide.
#include "app/wrapped_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvin;

namespace {

// Gives each byte value an advance of 1.0, so a width of 10 means ten bytes and the wanted rows
// can be counted by hand.
WrappedLines::Advances unitAdvances() {
    WrappedLines::Advances advances;
    advances.fill(1.0);
    return advances;
}

// Every row as "line:bytes".
std::vector<std::string> rowsOf(const WrappedLines& lines) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < lines.rowCount(); ++r) {
        const WrappedLines::Row row = lines.row(r);
        // The line number in front shows which line a row came from, so a break between lines
        // cannot pass for a wrap within one. Blanks at the end of a row stay visible in the text.
        out.push_back(std::to_string(row.line) + ":" + std::string(lines.bytes(row)));
    }
    return out;
}

using Rows = std::vector<std::string>;

}  // namespace

TEST(WrappedLines, BreaksBetweenWordsOrInsideAWordTooLong) {
    // Lines are written here without their ending, which the loop adds. A row keeps the blanks it
    // breaks after: at width 10, "uno dos " takes 8 bytes and "tres" would end at 12, so it starts
    // the next row.
    struct Case {
        const char* why;
        std::string line;
        double width;
        Rows want;
    };
    const Case cases[] = {
        {"fits exactly", "0123456789", 10, {"0:0123456789"}},
        {"after the last blank that fits", "uno dos tres cuatro", 10, {"0:uno dos ", "0:tres ", "0:cuatro"}},
        {"a word wider than the row is cut",
         "abcdefghijklmnopqrstuvwxy",
         10,
         {"0:abcdefghij", "0:klmnopqrst", "0:uvwxy"}},
        {"a long word after a short one", "ab 0123456789012", 10, {"0:ab ", "0:0123456789", "0:012"}},
        {"blanks run past the edge", "0123456789     x", 10, {"0:0123456789     ", "0:x"}},
        {"a tab is a blank", "abcde\tfghij k", 10, {"0:abcde\t", "0:fghij k"}},
        {"narrower than a byte: a byte a row", "abc", 0.5, {"0:a", "0:b", "0:c"}},
        {"empty line", "", 10, {"0:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The "\r\n" must not show up in any row, and an empty line still gives one empty row,
        // "0:".
        const std::string text = c.line + "\r\n";
        WrappedLines lines(text);
        // Here reset comes before relayout, while the next test calls them the other way round;
        // both orders must lead to the same kind of layout.
        lines.reset();
        lines.relayout(unitAdvances(), c.width);
        EXPECT_EQ(rowsOf(lines), c.want);
    }
}

// Rows of several lines, some wrapped: counting, finding a row and finding
// the row of a byte must agree, whether the lines came at once or one by one.
TEST(WrappedLines, AddingLinesGivesTheRowsOfLayingOutAllAtOnce) {
    const std::vector<std::string> lines = {
        "corta", "una linea bastante larga", "", "x", "otra linea que no cabe entera", "fin",
    };
    const Rows want = {"0:corta", "1:una linea ",  "1:bastante ",    "1:larga",  "2:",
                       "3:x",     "4:otra linea ", "4:que no cabe ", "4:entera", "5:fin"};
    std::string all;
    for (const auto& l : lines) all += l + "\r\n";

    WrappedLines atOnce(all);
    atOnce.relayout(unitAdvances(), 12);
    atOnce.reset();
    EXPECT_EQ(rowsOf(atOnce), want);

    std::string grown;
    // The object is tied to this string: extend takes no argument and finds the new line in what
    // was appended to grown. The string must therefore outlive the object.
    WrappedLines byLine(grown);
    byLine.relayout(unitAdvances(), 12);
    for (const auto& l : lines) {
        grown += l + "\r\n";
        byLine.extend();
    }
    EXPECT_EQ(rowsOf(byLine), want);

    // A new width wraps again.
    byLine.relayout(unitAdvances(), 100);
    // The longest line has 29 bytes, so at width 100 nothing wraps and each of the six lines, the
    // empty one included, is one row.
    EXPECT_EQ(byLine.rowCount(), lines.size());
    byLine.relayout(unitAdvances(), 12);
    EXPECT_EQ(rowsOf(byLine), want);

    // rowOf must undo row: the first and the last byte of a row both lead back to its index, which
    // catches a boundary that is off by one.
    for (std::size_t r = 0; r < atOnce.rowCount(); ++r) {
        const WrappedLines::Row row = atOnce.row(r);
        EXPECT_EQ(atOnce.rowOf(row.line, row.begin), r);
        // The row of the empty line has no last byte, as end is exclusive and equals begin there.
        if (row.end > row.begin) {
            EXPECT_EQ(atOnce.rowOf(row.line, row.end - 1), r);
        }
    }
}
