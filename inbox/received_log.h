// The received-message log's policy: it takes the messages the capture hands
// over, formats each as an entry of rxsms.dat, keeps it and saves it, and
// tells its view what to show. A failed save is reported once; the entries
// stay, are tried again once a tick and at close, and the next good save
// writes them. What cannot be saved at close is told before the program ends.
#pragma once

#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "inbox/sms_log.h"
#include "modem/message_capture.h"
#include "modem/received_message.h"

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
    // Something the operator should know about the log file (where a copy
    // went), in Spanish, for the traffic log.
    virtual void smsLogNote(const QString& text) = 0;
};

// The traffic-log line of a received message: sender, stamp and its first
// words (the lines joined by " / ", cut at a word after about 60
// characters, "…" marking the cut), e.g.
//   SMS recibido de +5491155550100 [26/12/15,08:12:40-12]: ALARMA PUERTA / SECTOR 2
QString receivedMessageLine(const ReceivedMessage& message);

// Told of each received message once its entry is durably in the log file,
// in the order the messages came; a message whose save failed is told when a
// later save has written it.
struct SavedMessageListener {
    virtual ~SavedMessageListener() = default;
    virtual void messageSaved(const ReceivedMessage& message) = 0;
};

class ReceivedLog final : public CaptureSink {
public:
    explicit ReceivedLog(ReceivedLogView& view) : view_(view) {}

    // Loads the log at `path`. A missing file is created; when it cannot be,
    // no received message could be kept and this throws. A file that exists
    // but cannot be read is left untouched and reported; later messages are
    // shown but not saved.
    void load(const QString& path);

    void logReceivedSms(const ReceivedMessage& message) override;
    // While held, messages are kept and shown; turning it off saves them all
    // with one sync.
    void holdSaves(bool on) override;
    // Writes every entry kept to the file; false (reported once) on failure.
    bool save();
    // Saves again what a failed save left pending (once a tick); when nothing
    // is pending, takes in a file another program changed (the view shows it
    // as it is now). False while the file still cannot be written.
    bool retryPending();
    // The last try before the program ends: what still cannot be saved is
    // told to the view, with the file and the count of entries.
    void saveBeforeClose();
    // Empties the log and the file ("Borrar SMS"). A log with entries is
    // first kept beside the file as rxsms-YYYYMMDD-HHMMSS.dat (`now`, with
    // "-2", "-3", ... when that name is taken), never replacing a file; when
    // the copy cannot be written, nothing is emptied and false is returned.
    bool clear(const QDateTime& now);

    // Who hears of saved messages (not owned; null for no one).
    void setSavedMessageListener(SavedMessageListener* listener) { listener_ = listener; }

    const SmsLog& log() const { return log_; }
    // Messages received since the start whose entries are in the file.
    std::size_t savedMessages() const { return savedMessages_; }
    // Entries a failed save left for the next one.
    std::size_t unsavedEntries() const { return log_.unsavedEntries(); }
    const QString& path() const { return path_; }

private:
    ReceivedLogView& view_;
    SmsLog log_;
    QString path_;
    // Set from a failed save, reported once, until a save succeeds.
    bool saveFailureShown_ = false;
    bool savesHeld_ = false;
    QString saveError_;

    void handOverSaved();
    void showIfReloaded();
    bool keepCopy(const QDateTime& now);
    SavedMessageListener* listener_ = nullptr;
    // Messages whose entries the file may still lack, oldest first.
    std::vector<ReceivedMessage> unsaved_;
    std::size_t savedMessages_ = 0;
};

}  // namespace quorvin
