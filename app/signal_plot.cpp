#include "app/signal_plot.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

using namespace quorvin;

namespace {

constexpr int kWeakestDbm = -113;
constexpr int kStrongestDbm = -51;
constexpr int kNoLevelHeight = 3;
// How long the value under a resting pointer stays: until the pointer moves
// off its column, the window closes, or this long has passed.
constexpr int kRestingValueMs = 10 * 60 * 1000;
// Steps of the time axis, in minutes, finest first.
constexpr int kAxisSteps[] = {10, 15, 30, 60, 120, 180, 360};
constexpr int kMinTickGap = 12;   // pixels between two ticks, at least
constexpr int kMinLabelGap = 40;  // pixels between two labels ("14:00"), at least

}  // namespace

SignalPlot::SignalPlot(const SignalHistory& history, QWidget* parent, std::function<QDateTime()> clock)
    : QWidget(parent), history_(history), clock_(std::move(clock)) {
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void SignalPlot::setSpanHours(int hours) {
    spanSeconds_ = static_cast<qint64>(std::clamp(hours, 1, 24)) * 3600;
    update();
}

QColor SignalPlot::barColour(Lamp lamp) {
    switch (lamp) {
        case Lamp::Lime:
            return {0, 170, 0};
        case Lamp::Yellow:
            return {220, 170, 0};
        case Lamp::Red:
            return {230, 0, 0};
    }
    return Qt::gray;
}

QDateTime SignalPlot::timeAt(int x) const {
    const QDateTime end = clock_();
    const double share = width() > 0 ? static_cast<double>(x) / width() : 1.0;
    return end.addSecs(-spanSeconds_ + static_cast<qint64>(std::llround(share * spanSeconds_)));
}

int SignalPlot::xOf(const QDateTime& time) const {
    const qint64 fromStart = spanSeconds_ - time.secsTo(clock_());
    return static_cast<int>(fromStart * width() / spanSeconds_);
}

QString SignalPlot::textAt(int x) const {
    const std::optional<SignalMinute> minute = history_.at(timeAt(x));
    if (!minute) return timeAt(x).toString(QStringLiteral("HH:mm")) + QStringLiteral("  sin datos");
    return signalMinuteText(*minute);
}

namespace {

// The finest step of the axis whose marks stand at least `gap` pixels apart;
// never coarser than `most`.
int axisStep(qint64 spanSeconds, int width, int gap, int most) {
    for (const int step : kAxisSteps) {
        if (step > most) break;
        if (width > 0 && static_cast<qint64>(step) * 60 * width / spanSeconds >= gap) return step;
    }
    return most;
}

}  // namespace

// Ticks at every full hour at least; finer where there is room.
int SignalPlot::tickMinutes() const { return axisStep(spanSeconds_, width(), kMinTickGap, 60); }

int SignalPlot::labelMinutes() const { return axisStep(spanSeconds_, width(), kMinLabelGap, 360); }

void SignalPlot::paintAxis(QPainter& painter, int top) {
    const QColor ink = palette().color(QPalette::Dark);
    painter.setPen(ink);
    painter.drawLine(0, top, width(), top);
    QFont small = font();
    small.setPixelSize(kAxisHeight - 4);
    painter.setFont(small);
    const QDateTime end = clock_();
    const QDateTime start = end.addSecs(-spanSeconds_);
    const int tick = tickMinutes();
    const int label = labelMinutes();
    // The first mark at or after the start, on the local clock's step.
    QDateTime mark(start.date(), QTime(start.time().hour(), 0));
    while (mark < start) mark = mark.addSecs(tick * 60);
    for (; mark <= end; mark = mark.addSecs(tick * 60)) {
        const int x = xOf(mark);
        const int minuteOfDay = mark.time().hour() * 60 + mark.time().minute();
        const bool hour = mark.time().minute() == 0;
        painter.drawLine(x, top, x, top + (hour ? 3 : 2));
        if (minuteOfDay % label != 0) continue;
        const QString text = mark.toString(QStringLiteral("HH:mm"));
        const int textWidth = painter.fontMetrics().horizontalAdvance(text);
        const int left = std::clamp(x - textWidth / 2, 0, std::max(0, width() - textWidth));
        painter.drawText(QRect(left, top + 3, textWidth, kAxisHeight - 3), Qt::AlignHCenter | Qt::AlignBottom,
                         text);
    }
}

void SignalPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int h = std::max(kNoLevelHeight, height() - kAxisHeight);
    const int minutes = static_cast<int>(spanSeconds_ / 60);
    const int barWidth = std::max(1, static_cast<int>(std::ceil(width() / static_cast<double>(minutes))));
    for (const SignalMinute& minute : history_.minutes()) {
        const int x = xOf(QDateTime::fromSecsSinceEpoch(minute.minute * 60));
        if (x + barWidth < 0 || x >= width()) continue;
        int barHeight = kNoLevelHeight;
        if (minute.strongest) {
            const int level = std::clamp(*minute.strongest, kWeakestDbm, kStrongestDbm);
            barHeight = std::max(kNoLevelHeight, (level - kWeakestDbm) * h / (kStrongestDbm - kWeakestDbm));
        }
        painter.fillRect(x, h - barHeight, barWidth, barHeight, barColour(minute.worst));
    }
    painter.setPen(QPen(barColour(Lamp::Red), 1));
    for (const std::int64_t loss : history_.losses()) {
        const int x = xOf(QDateTime::fromSecsSinceEpoch(loss));
        painter.drawLine(x, 0, x, h);
    }
    paintAxis(painter, h);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void SignalPlot::showValueAt(const QPoint& position, const QPoint& global) {
    // The tooltip stays while the pointer rests in this column; a move
    // elsewhere shows the minute there.
    QToolTip::showText(global, textAt(position.x()), this, QRect(position.x(), 0, 1, height()),
                       kRestingValueMs);
}

bool SignalPlot::event(QEvent* event) {
    // Resting on the plot: the minute under the pointer, never a fixed caption.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        showValueAt(help->pos(), help->globalPos());
        return true;
    }
    return QWidget::event(event);
}

void SignalPlot::mouseMoveEvent(QMouseEvent* event) {
    showValueAt(event->position().toPoint(), event->globalPosition().toPoint());
}
