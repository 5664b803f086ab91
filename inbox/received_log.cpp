#include "inbox/received_log.h"

#include <stdexcept>

namespace quorvin {
namespace {

QString recoveredText(std::size_t entries, const QString& path) {
    if (entries == 0) return QStringLiteral("Guardado de nuevo %1").arg(path);
    if (entries == 1) return QStringLiteral("Guardado 1 SMS pendiente en %1").arg(path);
    return QStringLiteral("Guardados %1 SMS pendientes en %2").arg(QString::number(entries), path);
}

QString lostAtCloseText(std::size_t entries, const QString& path, const QString& why) {
    const bool one = entries == 1;
    const QString what = one ? QStringLiteral("No se pudo guardar 1 SMS recibido")
                             : QStringLiteral("No se pudieron guardar %1 SMS recibidos").arg(entries);
    return QStringLiteral("%1 en %2: %3.\n%4 al cerrar el programa.")
        .arg(what, path, why, one ? QStringLiteral("Se perderá") : QStringLiteral("Se perderán"));
}

}  // namespace

void ReceivedLog::load(const QString& path) {
    path_ = path;
    QString error;
    switch (log_.load(path_, &error)) {
        case SmsLog::LoadOutcome::Loaded:
            break;
        case SmsLog::LoadOutcome::Missing:
            // Without a log file no received message could be kept: start-up
            // stops here, with the port left closed.
            if (!log_.save(path_, &error))
                throw std::runtime_error(
                    QStringLiteral("No se puede crear %1: %2").arg(path_, error).toLocal8Bit().toStdString());
            break;
        case SmsLog::LoadOutcome::Unreadable:
            // The file is left untouched; new messages are shown but not saved.
            view_.smsLogProblem(QStringLiteral("%1 (no se guardarán los SMS recibidos)").arg(error));
            break;
    }
    view_.smsLogReloaded();
}

void ReceivedLog::LogReceivedSms(const std::string& sender, const std::string& stamp,
                                 const std::string& body) {
    log_.append(formatSmsEntry(sender, stamp, body));
    view_.smsLogAppended();
    save();
}

bool ReceivedLog::save() {
    const std::size_t pending = log_.unsavedEntries();
    QString error;
    if (log_.save(path_, &error)) {
        // After a failure that was told, say once that it is over.
        if (saveFailureShown_) view_.smsLogRecovered(recoveredText(pending, path_));
        saveFailureShown_ = false;
        saveError_.clear();
        return true;
    }
    // Told once; the entries stay in the log and the next good save writes them.
    saveError_ = error;
    if (!saveFailureShown_) {
        view_.smsLogProblem(QStringLiteral("No se pudo guardar %1: %2").arg(path_, error));
        saveFailureShown_ = true;
    }
    return false;
}

bool ReceivedLog::retryPending() {
    // Every message is saved as it arrives: only a failed save leaves
    // anything behind (entries, or a "Borrar SMS" the file has not seen).
    if (!saveFailureShown_ && log_.unsavedEntries() == 0) return true;
    return save();
}

void ReceivedLog::saveBeforeClose() {
    if (retryPending()) return;
    const std::size_t lost = log_.unsavedEntries();
    if (lost == 0) return;  // only a "Borrar SMS" the file missed: no message is lost
    view_.smsLogLostAtClose(lostAtCloseText(lost, path_, saveError_));
}

void ReceivedLog::clear() {
    log_.clear();
    view_.smsLogReloaded();
    save();
}

}  // namespace quorvin
