// What we know of every message the modem has shown us, kept beside the log
// (rxsms.ledger) so that it outlives a kill, a replug and "Borrar SMS":
//   - a message is Logged once its entry was durably in rxsms.dat;
//   - a message is ReadBefore when a listing of read messages showed it and
//     nothing says we marked it read ourselves (read before we ran, or by
//     someone else): it is never ours to log;
//   - the "unsure" flag is up while an unread listing may have marked
//     messages read that are not logged yet: raised before the first unread
//     listing of a run, lowered when the program closes with everything
//     saved, so that it is written when it changes, not every cycle.
// A read message we do not know is logged only while unsure.
//
// The file (see ledger_format.h): fixed records, the bulk of them in key
// order, read in place at start with no parsing; records appended since the
// last whole rewrite are read into a small table. A record torn by a kill is
// dropped at the next load; anything else unreadable is damage. The text form
// of earlier versions is converted once, the text file kept aside.
//
// Bounded: the ledger needs to remember only messages a future listing can
// still show. While a survey runs, every key a listing shows is marked; once
// a complete listing of the unread messages and, after it, a complete listing
// of the read ones have run since the survey began, a key neither showed nor
// recorded since is of a message the modem no longer holds (a message only
// goes from unread to read: unread at the first, it was shown there; read
// then, it is read at the second). Compaction
// then writes what is left to a new file and renames it over the old one:
// a kill at any moment leaves the old file, which knows more, or the new.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inbox/ledger_format.h"
#include "modem/received_message.h"
#include "platform/growing_file.h"
#include "platform/mapped_file.h"

namespace quorvin {

class CaptureLedger {
public:
    using Key = LedgerKey;
    using State = LedgerState;

    CaptureLedger() = default;
    ~CaptureLedger();
    CaptureLedger(const CaptureLedger&) = delete;
    CaptureLedger& operator=(const CaptureLedger&) = delete;

    // The key of a message: a strong hash of sender, stamp and body.
    static Key keyOf(const ReceivedMessage& message);

    // Loads the ledger at `path`, creating it when missing. False (with
    // `error`) when it cannot be kept on disk; the ledger then lives in memory.
    // A file that is there but damaged (not a ledger, its first line cut, a
    // record that cannot be read before the last one) is never replaced: it
    // is renamed to rxsms-YYYYMMDD-HHMMSS.ledger beside it (`now`), and the
    // ledger starts empty and unsure (damagedCopy() names the copy). A text
    // ledger of an earlier version is converted; the text file is kept as
    // rxsms-texto.ledger beside it (textCopy()).
    bool open(const QString& path, QString* error = nullptr,
              const QDateTime& now = QDateTime::currentDateTime());
    bool fresh() const { return fresh_; }
    // Where a damaged ledger was kept at the last open; empty when none was.
    const QString& damagedCopy() const { return damagedCopy_; }
    bool damaged() const { return damaged_; }
    // Where the text form was kept at the last open; empty when none was.
    const QString& textCopy() const { return textCopy_; }

    State state(const Key& key) const;
    // Records a state; Logged is never taken back. False when it could not be
    // made durable (it is kept in memory all the same). Within a batch the
    // records are kept and written, with one sync, at its end.
    bool record(const Key& key, State state);
    void beginBatch() { ++batch_; }
    // How a batch's end reaches the disk. Now: written and synced, with
    // whatever earlier batches left unsynced. Later: written only, so that a
    // kill keeps them (they are in the system's cache) and the next sync
    // makes them safe from a power cut too.
    enum class Sync { Now, Later };
    bool endBatch(Sync sync = Sync::Now);
    // Syncs what batches ended Later wrote; true when nothing is left unsynced.
    bool sync();
    bool unsynced() const { return unsynced_; }

    bool unsure() const { return unsure_; }
    bool setUnsure(bool on);

    std::size_t size() const { return tableSize_ + added_.size(); }

    // A survey: what listings show from now on is marked (`seen`), and so is
    // what is recorded. `surveyEnded` is called once a complete listing of the
    // unread messages and, after it, one of the read messages have run since
    // `startSurvey`; it compacts when enough would go, or when many records
    // were appended. False when a compaction failed (nothing was lost: the
    // old file stands).
    void startSurvey();
    void seen(const Key& key);
    bool surveyEnded(QString* error = nullptr);
    // Keeps only what the survey marked, atomically.
    bool compact(QString* error = nullptr);
    // Enough records were appended since the last compaction to make a
    // survey worth it, or the ledger was found large and has had none yet.
    bool wantsSurvey() const { return appended_ >= nextSurveyAt_ || (!surveyed_ && size() >= kSurveyAfter); }
    // Writes everything as one ordered table (after a rebuild appended much).
    bool tidy(QString* error = nullptr);

    // The text form's lines (for tools and tests that prepare a ledger as an
    // earlier version left it).
    static std::string textHeaderLine(bool unsure) { return textLedgerHeader(unsure); }
    static std::string textRecordLine(const Key& key, State state) { return textLedgerRecord(key, state); }

private:
    // A survey is asked for after this many appended records.
    static constexpr std::size_t kSurveyAfter = 4096;
    using Slot = LedgerSlot;
    // Keys added since the table was read, in one open-addressing array: the
    // keys are hashes already, so a look-up is a probe or two. An empty
    // slot's state is Unknown.
    class StateTable {
    public:
        void clear();
        const Slot* find(const Key& key) const;
        Slot* find(const Key& key) { return const_cast<Slot*>(std::as_const(*this).find(key)); }
        // The key's slot, filled with `state` when the key was missing (then
        // `added`).
        Slot& insert(const Key& key, State state, bool& added);
        std::size_t size() const { return count_; }
        const std::vector<Slot>& all() const { return slots_; }

    private:
        std::size_t indexOf(const Key& key) const;
        void grow(std::size_t slotCount);
        std::vector<Slot> slots_;
        std::size_t count_ = 0;
    };
    enum class Load { Read, Missing, Damaged, Failed };
    Load load(QString* error, bool& convert);
    Load loadBinary(std::int64_t fileSize, const LedgerHeader& header, QString* error);
    Load loadText(QString* error);
    // Where a key is: a slot of the table (`index`) or of the keys added.
    struct Found {
        Slot* slot = nullptr;
        std::size_t index = kAdded;
    };
    static constexpr std::size_t kAdded = static_cast<std::size_t>(-1);
    Found find(const Key& key) const;
    // Folds a record read or made into the tables; Logged is never taken back.
    // Where the key is, and whether its state changed.
    Found put(const Key& key, State state, bool& changed);
    void mark(const Found& found);
    // Rewrites the file as one ordered table: everything, or only what the
    // survey marked.
    bool rewrite(bool surveyedOnly, QString* error);
    // Opens the file for appending and maps its table.
    bool reopen(QString* error);
    void dropTable();
    bool keepAside(const QString& stem, QString& copy, QString* error);
    bool writePending(Sync sync = Sync::Now);

    QString path_;
    QString damagedCopy_;
    QString textCopy_;
    bool damaged_ = false;
    int batch_ = 0;
    std::string pending_;  // records of the batch, not yet written
    int fd_ = -1;
    // Records written by a batch that ended Later, not synced since.
    bool unsynced_ = false;
    bool unsure_ = false;
    bool fresh_ = false;
    // The table read in place (the file mapped), ascending by key; which of
    // its keys the current survey marked; and the keys added since.
    MappedFile map_;
    Slot* table_ = nullptr;
    std::size_t tableSize_ = 0;
    std::vector<bool> tableMarks_;
    StateTable added_;
    // Records in the file after the ordered table.
    std::size_t appended_ = 0;
    // Where a record torn by a kill starts (0: none).
    std::int64_t tornAt_ = 0;
    std::size_t nextSurveyAt_ = kSurveyAfter;
    // The current survey's mark (slots' `mark`); 0 is never a survey's.
    std::uint32_t survey_ = 1;
    // A survey ended since the ledger was opened; one runs now.
    bool surveyed_ = false;
    bool surveyRunning_ = false;
};

}  // namespace quorvin
