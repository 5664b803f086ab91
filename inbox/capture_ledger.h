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
// The file: a header line whose last byte but one is the flag ('0' or '1',
// rewritten in place), then one record a line, "L <key>" or "R <key>", the key
// 32 hex digits. Records are appended and synced like the log; a record torn by
// a kill is dropped at the next load. Loaded once, in one read, into one table
// sized at once, so a look-up costs the same at a million messages; rewritten atomically (without repeated
// keys) when a load finds it torn or with much repetition.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modem/received_message.h"

namespace quorvin {

class CaptureLedger {
public:
    using Key = std::array<std::uint64_t, 2>;
    enum class State : char { Unknown = 0, Logged = 'L', ReadBefore = 'R' };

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
    // ledger starts empty and unsure (damagedCopy() names the copy).
    bool open(const QString& path, QString* error = nullptr,
              const QDateTime& now = QDateTime::currentDateTime());
    bool fresh() const { return fresh_; }
    // Where a damaged ledger was kept at the last open; empty when none was.
    const QString& damagedCopy() const { return damagedCopy_; }
    bool damaged() const { return damaged_; }

    State state(const Key& key) const;
    // Records a state; Logged is never taken back. False when it could not be
    // made durable (it is kept in memory all the same). Within a batch the
    // records are kept and written, with one sync, at its end.
    bool record(const Key& key, State state);
    void beginBatch() { ++batch_; }
    bool endBatch();

    bool unsure() const { return unsure_; }
    bool setUnsure(bool on);

    std::size_t size() const { return states_.size(); }

    // The file's lines, as they are written (for tools that prepare a ledger).
    static std::string headerLine(bool unsure);
    static std::string recordLine(const Key& key, State state);

private:
    // The states by key, in one open-addressing array: the keys are hashes
    // already, so one allocation holds a million and a look-up is a probe or
    // two. An empty slot's state is Unknown.
    class StateTable {
    public:
        struct Slot {
            Key key{};
            State state = State::Unknown;
        };
        void clear();
        // Room for `count` keys without growing.
        void reserve(std::size_t count);
        const Slot* find(const Key& key) const;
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
    bool rewrite(QString* error);
    bool keepDamagedAside(const QDateTime& now, QString* error);
    bool writePending();

    QString path_;
    QString damagedCopy_;
    bool damaged_ = false;
    int batch_ = 0;
    std::string pending_;  // records of the batch, not yet written
    int fd_ = -1;
    bool unsure_ = false;
    bool fresh_ = false;
    StateTable states_;
};

}  // namespace quorvin
