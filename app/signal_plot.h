// The signal over the last 24 hours, under the signal display: one thin bar
// per minute, as high as the strongest level of that minute (-113 dBm at the
// bottom, -51 at the top) and in the lamp's worst colour of that minute; a
// minute without a level is a short bar at the bottom; each link loss is a
// red line across. Pointing at the plot shows the minute under the pointer
// ("14:03  -75 a -71 dBm, verde"). The history belongs to the station; the
// plot only reads it.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>

#include "inbox/signal_history.h"

class SignalPlot final : public QWidget {
    Q_OBJECT
public:
    // `clock` gives the plot's right edge (the current time by default).
    explicit SignalPlot(
        const quorvin::SignalHistory& history, QWidget* parent = nullptr,
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); });

    // What pointing at `x` shows: the minute there, or "sin datos".
    QString textAt(int x) const;
    // The time at `x`, and where `time` falls.
    QDateTime timeAt(int x) const;
    int xOf(const QDateTime& time) const;
    // The colour of the bar of a minute whose worst lamp was `lamp`.
    static QColor barColour(quorvin::Lamp lamp);

    QSize sizeHint() const override { return {360, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    const quorvin::SignalHistory& history_;
    std::function<QDateTime()> clock_;
};
