// Holding Enter down makes the keyboard repeat it about thirty times a
// second, and each repeat would press the default button once more: a held
// Enter in the command panel once sent 36 identical messages in two seconds.
// The guard drops the repeated presses of Enter and Return aimed at one
// window's widgets, so that one press starts one submission, one typed
// command or one script; a new press or a click is needed for the next.
#pragma once

#include <QObject>
#include <QWidget>

namespace quorvin {

class RepeatedEnterGuard final : public QObject {
    Q_OBJECT
public:
    // Watches the application's events for as long as `window` lives.
    explicit RepeatedEnterGuard(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
};

}  // namespace quorvin
