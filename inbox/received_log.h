// The received-message log's policy: it takes the messages the capture hands
// over, formats each as an entry of rxsms.dat, keeps it and saves it, and
// tells its view what to show. A failed save is reported once; the entries
// stay, are tried again once a tick and at close, and the next good save
// writes them. What cannot be saved at close is told before the program ends.
#pragma once

#include <QString>
#include <string>

#include "inbox/sms_log.h"
#include "modem/message_capture.h"

namespace quorvin {

struct ReceivedLogView {
    virtual ~ReceivedLogView() = default;
    // Entries were added at the end of the log.
    virtual void smsLogAppended() = 0;
    // The log was loaded or cleared.
    virtual void smsLogReloaded() = 0;
    // A problem with the log file, in Spanish, for the traffic log.
    virtual void smsLogProblem(const QString& text) = 0;
    // Entries left pending by a failed save are in the file now, in Spanish,
    // for the traffic log.
    virtual void smsLogRecovered(const QString& text) = 0;
    // Entries that could not be saved and end with the program, in Spanish:
    // the operator must see it before the program ends.
    virtual void smsLogLostAtClose(const QString& text) = 0;
};

class ReceivedLog final : public CaptureSink {
public:
    explicit ReceivedLog(ReceivedLogView& view) : view_(view) {}

    // Loads the log at `path`. A missing file is created; when it cannot be,
    // no received message could be kept and this throws. A file that exists
    // but cannot be read is left untouched and reported; later messages are
    // shown but not saved.
    void load(const QString& path);

    void LogReceivedSms(const std::string& sender, const std::string& stamp,
                        const std::string& body) override;
    // Writes every entry kept to the file; false (reported once) on failure.
    bool save();
    // Saves again what a failed save left pending (once a tick); does nothing
    // when nothing is pending. False while the file still cannot be written.
    bool retryPending();
    // The last try before the program ends: what still cannot be saved is
    // told to the view, with the file and the count of entries.
    void saveBeforeClose();
    // Empties the log and the file ("Borrar SMS").
    void clear();

    const SmsLog& log() const { return log_; }
    const QString& path() const { return path_; }

private:
    ReceivedLogView& view_;
    SmsLog log_;
    QString path_;
    // Set from a failed save, reported once, until a save succeeds.
    bool saveFailureShown_ = false;
    QString saveError_;
};

}  // namespace quorvin
