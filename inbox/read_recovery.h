// Messages a failed link or a kill cut off. A modem marks the messages of a
// listing read as it lists them, so a link that drops (or a program killed) in
// the middle of a listing leaves messages that no later unread listing shows.
// This unit sits between the capture and the log and keeps, in a ledger beside
// the log (see capture_ledger.h), what it needs to fetch them back once:
//   - before each unread listing the ledger is marked unsure; once a listing
//     ends with OK and everything handed over is durably logged, sure again;
//   - the message being captured when the link failed is held back (with the
//     lines that came in whole) instead of being logged cut;
//   - the read messages are listed at the first cycle after start and after
//     each link failure, again every cycle until a listing ends with OK. A
//     read message is logged only while the ledger is unsure and only when it
//     is neither logged (also before a "Borrar SMS") nor known as read before;
//     a read message we do not log is remembered as read before;
//   - a held message that is listed whole is dropped; held messages the
//     listing did not show are logged when it ends with OK on a live link, or
//     when the window closes;
//   - the listings survey the ledger: a complete unread listing followed by a
//     complete read listing lets it forget what neither showed (see
//     capture_ledger.h); many records since the last compaction make a read
//     listing due for that.
#pragma once

#include <QDateTime>
#include <QString>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inbox/capture_ledger.h"
#include "inbox/listed_entries.h"
#include "inbox/listing_watch.h"
#include "inbox/pdu_inbox.h"
#include "inbox/received_log.h"
#include "inbox/sms_log.h"
#include "modem/message_capture.h"
#include "modem/receive_path.h"
#include "modem/received_message.h"

namespace quorvin {

class ReadRecovery final : public CaptureSink,
                           public SavedMessageListener,
                           public PartLedger,
                           public ListingWatch {
public:
    // Messages go on to `log`; `logged` is the log's text, to look its latest
    // entries up. The log tells this unit of each saved message (as its
    // SavedMessageListener), which passes it on to `setSavedMessageListener`'s.
    ReadRecovery(CaptureSink& log, const SmsLog& logged) : log_(log), logged_(logged) {}

    // Keeps the ledger beside the log file at `logPath` (rxsms.dat ->
    // rxsms.ledger). Returns a problem to report, empty when none; the ledger
    // then lives in memory only. A damaged ledger is kept aside (and told):
    // the log's entries are known to be logged, every other read message is
    // unsure (logged once, never deleted unlogged).
    QString openLedger(const QString& logPath, const QDateTime& now = QDateTime::currentDateTime());
    const CaptureLedger& ledger() const { return ledger_; }

    void logReceivedSms(const ReceivedMessage& message) override;
    void readMessageListed(const ReceivedMessage& message) override;
    bool allSaved() const override { return held_.empty() && unsaved_.empty(); }

    void entryListed(int index) override { entries_.entryAt(index); }
    void entryWithoutText() override { entries_.currentWithoutText(); }
    // PDU mode: a part of a long message is known by the key of its PDU
    // line; its storage index may be deleted once its message is logged (or
    // known as read before), and the ledger says so of the part then.
    void partListed(std::string_view pdu) override { listed(partKey(pdu)); }
    bool partSettled(std::string_view pdu) const override {
        return ledger_.state(partKey(pdu)) != CaptureLedger::State::Unknown;
    }
    void joinedListed(const ReceivedMessage& joined, const std::vector<std::string>& parts,
                      bool ours) override;
    static CaptureLedger::Key partKey(std::string_view pduHex);

    void messageSaved(const ReceivedMessage& message) override;
    void setSavedMessageListener(SavedMessageListener* next) { next_ = next; }

    // The link was cut: the receive path's link restarts, a message it was
    // capturing is held back, and a listing of the read messages is due.
    void linkCut(ReceivePath& receive);
    // ListingWatch. A listing of the read messages is due after a cut, or
    // for a survey of the ledger. When it ends complete, what it did not
    // show will not come: the messages still held are logged and nothing
    // more is due.
    bool readListingDue() const override { return due_ || surveyDue_; }
    void readListingStarts() override;
    void readListingEnded(bool complete) override;
    void unreadListingStarts() override;
    void unreadListingEnded(bool ok) override;
    // The next unread listing runs for an announced message, between two
    // cycles: its entries are synced into the log as ever, while what it
    // records in the ledger (that they are logged) is written and synced
    // with the next cycle's listing. A kill keeps written records; a power
    // cut before that sync loses at most "logged" records of entries the
    // log durably holds, which the look-back into the log finds again.
    void nextListingAnnounced() { nextAnnounced_ = true; }
    // Syncs the ledger's records written without a sync (before the log is
    // emptied, when the look-back could no longer find those entries).
    void syncLedger() { ledger_.sync(); }

    // The listings of a new cycle begin: nothing is known deletable.
    void cycleStarts() override { entries_.cycleStarts(); }
    // Complete listings of this cycle showed these holding a message durably
    // logged or known as read before (or nothing to log).
    std::vector<int> provenLogged() const override;

    // The held messages go to the log now (the window closes); with
    // everything logged, the ledger is sure again.
    void release();
    std::size_t heldCount() const { return held_.size(); }

private:
    struct KeyHash {
        std::size_t operator()(const CaptureLedger::Key& key) const {
            return static_cast<std::size_t>(key[0] ^ key[1]);
        }
    };
    void toLog(const ReceivedMessage& message);
    // A listing shows the message (or part) `key` at its current entry.
    void listed(const CaptureLedger::Key& key);
    // A listing starts / ended: the survey that bounds the ledger.
    void surveyListingStarts();
    void surveyListingEnded(bool read, bool complete);
    bool inRecentLog(const ReceivedMessage& message) const;
    // Saves grouped for one listing: one sync for the log, then one for the ledger.
    void beginSaveBatch();
    void endSaveBatch();
    // Rebuilds the ledger from the log after damage: its entries are logged.
    void rebuildFromLog();
    void logHeld();
    // The parts of the message `key` are settled with it.
    void settleParts(const CaptureLedger::Key& key);

    CaptureSink& log_;
    const SmsLog& logged_;
    CaptureLedger ledger_;
    ListedEntries entries_;
    bool savesHeld_ = false;
    // The next unread listing / the running one is for an announcement.
    bool nextAnnounced_ = false;
    bool announcedListing_ = false;
    // Parts of joined messages not logged yet, by the joined message's key.
    std::unordered_map<CaptureLedger::Key, std::vector<CaptureLedger::Key>, KeyHash> parts_;
    SavedMessageListener* next_ = nullptr;
    std::vector<ReceivedMessage> held_;
    // Handed to the log, not yet durably saved.
    std::unordered_multiset<CaptureLedger::Key, KeyHash> unsaved_;
    bool holding_ = false;
    // The listing of the read messages is running.
    bool relisting_ = false;
    // The read messages are listed once at the first cycle after start.
    bool due_ = true;
    // A survey of the ledger runs, and a complete unread listing was in it.
    bool surveying_ = false;
    bool surveyedUnread_ = false;
    bool surveyDue_ = false;
};

}  // namespace quorvin
