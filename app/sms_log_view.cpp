/*
 * Draws a log as rows of text, with the vertical scroll bar's value as the index of the top row;
 * painting and hit testing both start from it. Changes to the log come in through reload() or
 * appended(), changes of font or width through relayout(). Each brings lines_ up to date first and
 * the scroll range after it, as the range is counted from the rows. The selection is kept as line
 * numbers, not rows, so it survives a new wrapping.
 */
#include "app/sms_log_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <string_view>

#include "platform/text.h"
#include "ui/fonts.h"

namespace {

// Room left of the text and right of the widest row.
constexpr int kMargin = 3;

// A row's bytes as drawn: a tab is a blank like any other, so that the row
// is as wide as the advances it was measured with.
QString shown(std::string_view bytes) {
    QString text = quorvin::fromCp1252(bytes);
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

}  // namespace

// Indexes nothing yet: entries the log already holds appear after the first reload() or
// appended(). The relayout() here measures the font but wraps nothing, as the view is not visible.
SmsLogView::SmsLogView(const quorvin::SmsLog& log, QWidget* parent)
    : QAbstractScrollArea(parent), log_(log), lines_(log.text()) {
    QFont font = monoFont();
    // Rows are measured one character at a time; kerning would draw them otherwise.
    font.setKerning(false);
    setFont(font);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    relayout();
}

void SmsLogView::reload() {
    anchor_ = current_ = -1;
    lines_.reset();
    scrollToBottom();
}

// Lines already there keep their numbers, so the selection stays. The view jumps to the newest
// line even if the operator had scrolled up.
void SmsLogView::appended() {
    lines_.extend();
    scrollToBottom();
}

// Repaints explicitly, since setValue() does nothing when the value stays the same, though the
// rows under it may have changed.
void SmsLogView::scrollToBottom() {
    updateScrollRange();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

int SmsLogView::rowHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int SmsLogView::rowsOnScreen() const { return std::max(1, viewport()->height() / rowHeight()); }

// At least 1, because WrappedLines takes a width of 0 as no wrapping.
double SmsLogView::textWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

void SmsLogView::updateScrollRange() {
    const int rows = static_cast<int>(std::min<std::size_t>(lines_.rowCount(), INT_MAX));
    verticalScrollBar()->setPageStep(rowsOnScreen());
    // With 120 rows and 30 on screen the maximum is 90, and rows 90 to 119 fill the last page.
    verticalScrollBar()->setRange(0, std::max(0, rows - rowsOnScreen()));
}

void SmsLogView::relayout() {
    QScrollBar* bar = verticalScrollBar();
    // This and the top row are read before lines_ is laid out again, while the scroll bar's value
    // still fits the old rows.
    const bool atBottom = bar->value() == bar->maximum();
    std::optional<quorvin::WrappedLines::Row> top;
    if (static_cast<std::size_t>(bar->value()) < lines_.rowCount())
        top = lines_.row(static_cast<std::size_t>(bar->value()));

    const QFontMetricsF metrics(font());
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        advances_[static_cast<std::size_t>(byte)] = metrics.horizontalAdvance(shown(std::string_view(&c, 1)));
    }
    // Until the view is shown its width is a placeholder: wrap once it is real.
    lines_.relayout(advances_, isVisible() ? textWidth() : 0);

    updateScrollRange();
    // A view at the end stays there. Otherwise the row that now holds the old top row's first byte
    // goes on top: if that is byte 240, in a line now broken at 230 and 260, it is the line's
    // second row.
    if (atBottom)
        bar->setValue(bar->maximum());
    else if (top)
        bar->setValue(static_cast<int>(lines_.rowOf(top->line, top->begin)));
    viewport()->update();
}

void SmsLogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A change of height alone needs only a new range, and a hidden view waits for showEvent() to
    // wrap.
    if (isVisible() && textWidth() != lines_.width()) {
        relayout();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    updateScrollRange();
    if (atBottom) bar->setValue(bar->maximum());
}

void SmsLogView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // A hidden view gets its size before it becomes visible.
    if (textWidth() != lines_.width()) relayout();
}

void SmsLogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) relayout();
}

void SmsLogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int height = rowHeight();
    const int ascent = fontMetrics().ascent();
    const QColor text = palette().color(QPalette::Text);
    const QColor selectedText = palette().color(QPalette::HighlightedText);
    const std::size_t rows = lines_.rowCount();
    auto r = static_cast<std::size_t>(verticalScrollBar()->value());
    // Also draws a row cut off by the bottom edge, which rowsOnScreen() does not count.
    for (int y = 0; y < viewport()->height() && r < rows; y += height, ++r) {
        const quorvin::WrappedLines::Row row = lines_.row(r);
        const bool selected = isSelected(row.line);
        if (selected) painter.fillRect(QRect(0, y, viewport()->width(), height), palette().highlight());
        painter.setPen(selected ? selectedText : text);
        painter.drawText(QPointF(kMargin, y + ascent), shown(lines_.bytes(row)));
    }
}

QStringList SmsLogView::visibleRows() const {
    QStringList out;
    const std::size_t rows = lines_.rowCount();
    auto r = static_cast<std::size_t>(verticalScrollBar()->value());
    for (int y = 0; y < viewport()->height() && r < rows; y += rowHeight(), ++r)
        out << shown(lines_.bytes(lines_.row(r)));
    return out;
}

QString SmsLogView::toPlainText() const {
    QStringList out;
    for (std::size_t line = 0; line < lines_.lineCount(); ++line)
        out << quorvin::fromCp1252(lines_.line(line));
    return out.join(QLatin1Char('\n'));
}

bool SmsLogView::isSelected(std::size_t line) const {
    if (anchor_ < 0) return false;
    const auto l = static_cast<int>(line);
    return l >= std::min(anchor_, current_) && l <= std::max(anchor_, current_);
}

void SmsLogView::selectLines(int anchor, int current) {
    const int last = lineCount() - 1;
    // An empty log has no range to clamp to; selectAll() then passes -1 as its end and relies on
    // this return.
    if (last < 0) return;
    anchor_ = std::clamp(anchor, 0, last);
    current_ = std::clamp(current, 0, last);
    viewport()->update();
}

void SmsLogView::selectAll() { selectLines(0, lineCount() - 1); }

void SmsLogView::clearSelection() {
    anchor_ = current_ = -1;
    viewport()->update();
}

// Takes whole lines, so wrapping adds no line breaks, and tabs stay tabs, unlike in the rows
// drawn.
QString SmsLogView::selectedText() const {
    if (anchor_ < 0) return {};
    QStringList out;
    for (int line = std::min(anchor_, current_); line <= std::max(anchor_, current_); ++line)
        out << quorvin::fromCp1252(lines_.line(static_cast<std::size_t>(line)));
    return out.join(QLatin1Char('\n'));
}

void SmsLogView::copy() const {
    if (anchor_ >= 0) QGuiApplication::clipboard()->setText(selectedText());
}

std::optional<int> SmsLogView::lineAt(int y) const {
    const std::size_t rows = lines_.rowCount();
    if (rows == 0) return std::nullopt;
    // With row 10 on top and rows 16 high, y = 40 falls in row 12. The sum is a long long because
    // the scroll bar's value may come near INT_MAX. A point below the last row gives the last
    // row's line.
    const long long row = static_cast<long long>(verticalScrollBar()->value()) + std::max(0, y) / rowHeight();
    return static_cast<int>(lines_.row(std::min(static_cast<std::size_t>(row), rows - 1)).line);
}

void SmsLogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const std::optional<int> line = lineAt(event->position().toPoint().y());
    if (!line) return;
    if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0)
        selectLines(anchor_, *line);
    else
        selectLines(*line, *line);
}

void SmsLogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0) return;
    // Dragging past an edge scrolls a row at a time.
    const int y = event->position().toPoint().y();
    // Scrolls before lineAt() reads the scroll bar, so the selection reaches the row just brought
    // into view.
    if (y < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (y >= viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (const std::optional<int> line = lineAt(std::min(y, viewport()->height() - 1)))
        selectLines(anchor_, *line);
}

void SmsLogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home) {
        verticalScrollBar()->setValue(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);  // arrows and pages scroll
    }
}

void SmsLogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copiar"), this, &SmsLogView::copy);
    // The menu and its actions last only as long as this call; at other times keyPressEvent()
    // answers these keys.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(anchor_ >= 0);
    QAction* allAction = menu.addAction(QStringLiteral("Seleccionar todo"), this, &SmsLogView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(lineCount() > 0);
    menu.exec(event->globalPos());
}
