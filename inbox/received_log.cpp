#include "inbox/received_log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/text.h"

namespace quorvin {
namespace {

// A new copy name is tried this many times before the clearing gives up.
constexpr int kCopyNameAttempts = 100;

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

constexpr qsizetype kFirstWordsLength = 60;

}  // namespace

QString receivedMessageLine(const ReceivedMessage& message) {
    // Built once: compiling the pattern cost more than the rest of a message's line.
    static const QRegularExpression kLineEnd(QStringLiteral("\r\n|\r|\n"));
    QString words =
        fromCp1252Visible(message.body).split(kLineEnd, Qt::SkipEmptyParts).join(QStringLiteral(" / "));
    if (words.size() > kFirstWordsLength) {
        const qsizetype blank = words.lastIndexOf(QLatin1Char(' '), kFirstWordsLength);
        words =
            words.left(blank > kFirstWordsLength / 2 ? blank : kFirstWordsLength) + QString(QChar(0x2026));
    }
    const QString sender =
        message.sender.empty() ? QStringLiteral("(remitente ilegible)") : fromCp1252Visible(message.sender);
    return QStringLiteral("SMS recibido de %1 [%2]: %3").arg(sender, fromCp1252(message.stamp), words);
}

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

void ReceivedLog::logReceivedSms(const ReceivedMessage& message) {
    log_.append(formatSmsEntry(message.sender, message.stamp, message.body));
    unsaved_.push_back(message);
    view_.smsLogNote(receivedMessageLine(message));
    view_.smsLogAppended();
    if (!savesHeld_) save();
}

void ReceivedLog::holdSaves(bool on) {
    if (savesHeld_ == on) return;
    savesHeld_ = on;
    if (!on && !unsaved_.empty()) save();
}

void ReceivedLog::showIfReloaded() {
    if (!log_.takeReloaded()) return;
    view_.smsLogReloaded();
    view_.smsLogNote(QStringLiteral("%1 cambió fuera del programa: se muestra como está ahora").arg(path_));
}

bool ReceivedLog::save() {
    const std::size_t pending = log_.unsavedEntries();
    QString error;
    const bool saved = log_.save(path_, &error);
    showIfReloaded();
    if (saved) {
        // After a failure that was told, say once that it is over.
        if (saveFailureShown_) view_.smsLogRecovered(recoveredText(pending, path_));
        saveFailureShown_ = false;
        saveError_.clear();
        handOverSaved();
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
    // A tick is never inside a listing: saves held by one that did not end
    // (an error left its handler) are written now.
    savesHeld_ = false;
    // Every message is saved as it arrives: only a failed save leaves
    // anything behind (entries, or a "Borrar SMS" the file has not seen).
    if (!saveFailureShown_ && log_.unsavedEntries() == 0) {
        // A file changed by another program is shown as it is now.
        QString error;
        log_.refresh(path_, &error);
        showIfReloaded();
        return true;
    }
    return save();
}

void ReceivedLog::saveBeforeClose() {
    if (retryPending()) return;
    const std::size_t lost = log_.unsavedEntries();
    if (lost == 0) return;  // only a "Borrar SMS" the file missed: no message is lost
    view_.smsLogLostAtClose(lostAtCloseText(lost, path_, saveError_));
}

bool ReceivedLog::clear(const QDateTime& now) {
    if (!log_.text().empty() && !keepCopy(now)) return false;
    log_.clear();
    view_.smsLogReloaded();
    save();
    return true;
}

bool ReceivedLog::keepCopy(const QDateTime& now) {
    const QFileInfo log(path_);
    const QString stem =
        log.dir().filePath(log.completeBaseName() + now.toString(QStringLiteral("-yyyyMMdd-HHmmss")));
    const QString suffix = log.suffix().isEmpty() ? QString() : QLatin1Char('.') + log.suffix();
    QString error;
    for (int attempt = 1; attempt <= kCopyNameAttempts; ++attempt) {
        const QString copy =
            attempt == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(attempt).arg(suffix);
        bool exists = false;
        if (writeNewFileAtomically(copy, log_.text(), &exists, &error)) {
            view_.smsLogNote(QStringLiteral("Copia de los SMS recibidos guardada en %1").arg(copy));
            // The copy holds the messages a failed save had not written yet.
            handOverSaved();
            return true;
        }
        if (!exists) break;
    }
    view_.smsLogProblem(
        QStringLiteral("No se pudo guardar una copia de %1 (%2): los SMS recibidos no se borraron")
            .arg(path_, error));
    return false;
}

void ReceivedLog::handOverSaved() {
    // Taken first: a listener that logs another message adds to a new list.
    const std::vector<ReceivedMessage> saved = std::move(unsaved_);
    unsaved_.clear();
    savedMessages_ += saved.size();
    if (!listener_) return;
    for (const ReceivedMessage& m : saved) listener_->messageSaved(m);
}

}  // namespace quorvin
