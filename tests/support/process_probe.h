// Whether a process is gone (or a zombie no one has reaped yet).
#pragma once

#include <QFile>
#include <QString>

namespace quorvin::testing {

inline bool processEnded(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

}  // namespace quorvin::testing
