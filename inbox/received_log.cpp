#include "inbox/received_log.h"

#include <stdexcept>

namespace quorvin {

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
    QString error;
    if (log_.save(path_, &error)) {
        saveFailureShown_ = false;
        return true;
    }
    // Told once; the entries stay in the log and the next good save writes them.
    if (!saveFailureShown_) {
        view_.smsLogProblem(QStringLiteral("No se pudo guardar %1: %2").arg(path_, error));
        saveFailureShown_ = true;
    }
    return false;
}

void ReceivedLog::clear() {
    log_.clear();
    view_.smsLogReloaded();
    save();
}

}  // namespace quorvin
