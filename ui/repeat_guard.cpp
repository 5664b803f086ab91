#include "ui/repeat_guard.h"

#include <QApplication>
#include <QKeyEvent>

namespace quorvin {

RepeatedEnterGuard::RepeatedEnterGuard(QWidget* window) : QObject(window), window_(window) {
    // A key goes to the focused widget first and climbs to its parents only
    // when ignored, so only the application sees every press of a window.
    qApp->installEventFilter(this);
}

bool RepeatedEnterGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat() || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    return widget && (widget == window_ || window_->isAncestorOf(widget));
}

}  // namespace quorvin
