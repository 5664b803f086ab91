#include "app/signal_plot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

using namespace quorvin;

namespace {

constexpr int kWeakestDbm = -113;
constexpr int kStrongestDbm = -51;
constexpr qint64 kSpanSeconds = 24 * 3600;
constexpr int kNoLevelHeight = 3;

}  // namespace

SignalPlot::SignalPlot(const SignalHistory& history, QWidget* parent, std::function<QDateTime()> clock)
    : QWidget(parent), history_(history), clock_(std::move(clock)) {
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setToolTip(QStringLiteral("Señal de las últimas 24 horas"));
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
    return end.addSecs(-kSpanSeconds + static_cast<qint64>(std::llround(share * kSpanSeconds)));
}

int SignalPlot::xOf(const QDateTime& time) const {
    const qint64 fromStart = kSpanSeconds - time.secsTo(clock_());
    return static_cast<int>(fromStart * width() / kSpanSeconds);
}

QString SignalPlot::textAt(int x) const {
    const std::optional<SignalMinute> minute = history_.at(timeAt(x));
    if (!minute) return timeAt(x).toString(QStringLiteral("HH:mm")) + QStringLiteral("  sin datos");
    return signalMinuteText(*minute);
}

void SignalPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int h = height();
    const int barWidth = std::max(1, static_cast<int>(std::ceil(width() / (24.0 * 60))));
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
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void SignalPlot::mouseMoveEvent(QMouseEvent* event) {
    const QString text = textAt(event->position().toPoint().x());
    QToolTip::showText(event->globalPosition().toPoint(), text, this);
}
