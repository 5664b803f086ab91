// The signal over the last hours, under the signal display: one thin bar per
// minute, as high as the strongest level of that minute (-113 dBm at the
// bottom, -51 at the top) and in the lamp's worst colour of that minute; a
// minute without a level is a short bar at the bottom; each link loss is a
// red line across. A time axis along the bottom has a tick at each full hour
// (finer ticks over a short span) and the times of some of them. The span is
// 24 hours, 6 hours or 1 hour. Pointing at the plot shows the minute under
// the pointer ("14:03  -75 a -71 dBm, verde"), also while the pointer rests.
// The history belongs to the station; the plot only reads it.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>

#include "journal/signal_history.h"

class QPainter;

class SignalPlot final : public QWidget {
    Q_OBJECT
public:
    // The spans offered, in hours.
    static constexpr int kSpans[] = {1, 6, 24};

    // `clock` gives the plot's right edge (the current time by default).
    explicit SignalPlot(
        const quorvin::SignalHistory& history, QWidget* parent = nullptr,
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); });

    // The span shown, in hours (24 at start).
    void setSpanHours(int hours);
    int spanHours() const { return spanSeconds_ / 3600; }

    // What pointing at `x` shows: the minute there, or "sin datos".
    QString textAt(int x) const;
    // The time at `x`, and where `time` falls.
    QDateTime timeAt(int x) const;
    int xOf(const QDateTime& time) const;
    // The colour of the bar of a minute whose worst lamp was `lamp`.
    static QColor barColour(quorvin::Lamp lamp);
    // The minutes between ticks of the time axis, and between labelled ones,
    // for the span and width shown.
    int tickMinutes() const;
    int labelMinutes() const;
    // The height of the time axis at the bottom.
    static constexpr int kAxisHeight = 13;

    QSize sizeHint() const override { return {360, 40}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void showValueAt(const QPoint& position, const QPoint& global);
    void paintAxis(QPainter& painter, int top);

    const quorvin::SignalHistory& history_;
    std::function<QDateTime()> clock_;
    qint64 spanSeconds_ = 24 * 3600;
};
