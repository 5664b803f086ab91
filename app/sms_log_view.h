// The lower log view (Memo2): shows the received-message log straight from its
// bytes, long lines wrapped to the width (see WrappedLines), so every line is
// seen whole and nothing scrolls sideways. Only the rows on screen are
// converted and drawn: a log of 100,000 entries opens at once, a message
// appended costs its own lines, and a damaged line of tens of megabytes costs
// one pass to find its rows. (A QTextDocument builds a block per line first,
// about 4 µs and 600 bytes each; a list view with wrapping lays out the whole
// text of every item, and again after each insertion.)
//
// Whole lines are selected with the mouse (click, Shift+click, drag) or
// Ctrl+A, and copied with Ctrl+C or the context menu.
#pragma once

#include <QAbstractScrollArea>
#include <QStringList>
#include <cstddef>
#include <optional>

#include "app/wrapped_lines.h"
#include "inbox/sms_log.h"

class SmsLogView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    SmsLogView(const quorvin::SmsLog& log, QWidget* parent);
    // The log was replaced or cleared.
    void reload();
    // Entries were added at the end of the log.
    void appended();
    bool isReadOnly() const { return true; }
    int lineCount() const { return static_cast<int>(lines_.lineCount()); }
    // The lines shown, joined by '\n'.
    QString toPlainText() const;
    // The rows on screen as drawn, top to bottom.
    QStringList visibleRows() const;

    // Selects the lines from `anchor` to `current` (either may be the larger),
    // as a drag from one to the other does.
    void selectLines(int anchor, int current);
    void selectAll();
    void clearSelection();
    // The selected lines joined by '\n': what Ctrl+C puts on the clipboard.
    QString selectedText() const;
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Wraps again for the current font and width, keeping the top line in view.
    void relayout();
    void updateScrollRange();
    void scrollToBottom();
    int rowHeight() const;
    int rowsOnScreen() const;
    double textWidth() const;
    // The line under a point of the viewport; clamped to the lines there are.
    std::optional<int> lineAt(int y) const;
    bool isSelected(std::size_t line) const;

    const quorvin::SmsLog& log_;
    quorvin::WrappedLines lines_;
    quorvin::WrappedLines::Advances advances_{};
    int anchor_ = -1;  // selected lines: anchor_ to current_, none when -1
    int current_ = -1;
};
