#include "app/wrapped_lines.h"

#include <algorithm>
#include <cstring>

namespace quorvin {
namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

void WrappedLines::relayout(const Advances& advances, double width) {
    advances_ = advances;
    widest_ = *std::max_element(advances_.begin(), advances_.end());
    width_ = width;
    wrapped_.clear();
    breaks_.clear();
    wrap(0);
}

void WrappedLines::reset() {
    indexed_ = 0;
    starts_.clear();
    wrapped_.clear();
    breaks_.clear();
    index();
    wrap(0);
}

void WrappedLines::extend() {
    if (text_.size() < indexed_) {
        reset();  // not an extension after all
        return;
    }
    const std::size_t first = starts_.size();
    index();
    wrap(first);
}

void WrappedLines::index() {
    // Log lines run about 30 bytes; growing by doubling would copy the index
    // several times over. Capacity never touched is not resident.
    if (starts_.empty()) starts_.reserve(text_.size() / 24);
    std::size_t offset = indexed_;
    while (offset < text_.size()) {
        const void* lf = std::memchr(text_.data() + offset, '\n', text_.size() - offset);
        if (!lf) break;
        starts_.push_back(offset);
        offset = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
    }
    indexed_ = offset;
}

void WrappedLines::wrap(std::size_t firstLine) {
    if (width_ <= 0) return;
    for (std::size_t line = firstLine; line < starts_.size(); ++line) {
        // Nearly every line fits even in its widest characters: no need to look at its bytes.
        if (static_cast<double>(lineEnd(line) - starts_[line]) * widest_ > width_) breakLine(line);
    }
}

void WrappedLines::breakLine(std::size_t line) {
    const std::size_t first = firstRow(line);  // before this line's breaks are counted
    const std::size_t firstBreak = breaks_.size();
    const std::size_t end = lineEnd(line);
    std::size_t rowStart = starts_[line];
    std::size_t afterBlank = rowStart;  // where the row may break; rowStart when it may not
    double x = 0;
    for (std::size_t i = rowStart; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        const double advance = advances_[c];
        if (isBlank(c)) {
            // Blanks may run past the edge: they end the row unseen.
            x += advance;
            afterBlank = i + 1;
            continue;
        }
        if (x + advance > width_ && i > rowStart) {
            // After the last blank that fits, or inside a word wider than the row.
            rowStart = afterBlank > rowStart ? afterBlank : i;
            breaks_.push_back(rowStart);
            afterBlank = rowStart;
            x = 0;
            for (std::size_t j = rowStart; j < i; ++j) x += advances_[static_cast<unsigned char>(text_[j])];
        }
        x += advance;
    }
    if (breaks_.size() > firstBreak) wrapped_.push_back({line, first, firstBreak});
}

std::size_t WrappedLines::lineEnd(std::size_t line) const {
    // Every indexed line ends in LF, in the log always after a CR.
    std::size_t end = (line + 1 < starts_.size() ? starts_[line + 1] : indexed_) - 1;
    if (end > starts_[line] && text_[end - 1] == '\r') --end;
    return end;
}

std::size_t WrappedLines::rowsOf(const Wrapped& wrapped) const {
    const auto k = static_cast<std::size_t>(&wrapped - wrapped_.data());
    const std::size_t nextBreak = k + 1 < wrapped_.size() ? wrapped_[k + 1].firstBreak : breaks_.size();
    return 1 + nextBreak - wrapped.firstBreak;
}

std::size_t WrappedLines::firstRow(std::size_t line) const {
    // The last wrapped line before `line`; every line after it takes one row.
    const auto after = std::lower_bound(wrapped_.begin(), wrapped_.end(), line,
                                        [](const Wrapped& w, std::size_t l) { return w.line < l; });
    if (after == wrapped_.begin()) return line;
    const Wrapped& before = *(after - 1);
    return before.firstRow + rowsOf(before) + (line - before.line - 1);
}

std::size_t WrappedLines::rowCount() const { return firstRow(starts_.size()); }

std::string_view WrappedLines::line(std::size_t line) const {
    return std::string_view(text_).substr(starts_[line], lineEnd(line) - starts_[line]);
}

WrappedLines::Row WrappedLines::row(std::size_t row) const {
    const auto after = std::upper_bound(wrapped_.begin(), wrapped_.end(), row,
                                        [](std::size_t r, const Wrapped& w) { return r < w.firstRow; });
    if (after != wrapped_.begin()) {
        const Wrapped& w = *(after - 1);
        const std::size_t rows = rowsOf(w);
        if (row < w.firstRow + rows) {
            const std::size_t sub = row - w.firstRow;
            return {w.line, sub == 0 ? starts_[w.line] : breaks_[w.firstBreak + sub - 1],
                    sub + 1 < rows ? breaks_[w.firstBreak + sub] : lineEnd(w.line)};
        }
        const std::size_t line = w.line + 1 + (row - w.firstRow - rows);
        return {line, starts_[line], lineEnd(line)};
    }
    return {row, starts_[row], lineEnd(row)};
}

std::size_t WrappedLines::rowOf(std::size_t line, std::size_t offset) const {
    const std::size_t first = firstRow(line);
    const auto at = std::lower_bound(wrapped_.begin(), wrapped_.end(), line,
                                     [](const Wrapped& w, std::size_t l) { return w.line < l; });
    if (at == wrapped_.end() || at->line != line) return first;
    const auto breaksBegin = breaks_.begin() + static_cast<std::ptrdiff_t>(at->firstBreak);
    const auto breaksEnd = breaksBegin + static_cast<std::ptrdiff_t>(rowsOf(*at) - 1);
    return first + static_cast<std::size_t>(std::upper_bound(breaksBegin, breaksEnd, offset) - breaksBegin);
}

}  // namespace quorvin
