// The received-message log: the bytes of rxsms.dat held in memory exactly as
// the file holds them, every line ended by CR LF. The view shows this text and
// the file is written from it, so the file and the view never differ.
//
// A save appends the entries the file lacks, so a message costs its own bytes
// whatever the size of the log; the whole file is rewritten atomically only
// after clearing, after a load that changed line ends, or when the file is no
// longer the one we last read or wrote.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/growing_file.h"

namespace quorvin {

// One log entry for a received message, every line ended by CR LF:
//   ============= SMS RECIBIDO =============
//   SMS: FROM=<sender> [<stamp>]
//   <body, one or more lines>
//   ========================================
// Line ends inside the parts (CR LF, or a CR or LF alone) become CR LF, as
// they would on the next load.
std::string formatSmsEntry(std::string_view sender, std::string_view stamp, std::string_view body);
inline constexpr std::string_view kSmsEntryHead = "============= SMS RECIBIDO =============";
inline constexpr std::string_view kSmsEntryFoot = "========================================";

// Every whole entry of a log's text (CR LF line ends), oldest first, as
// sender, stamp and body; text between entries is skipped.
void forEachSmsEntry(
    std::string_view text,
    const std::function<void(std::string_view sender, std::string_view stamp, std::string_view body)>& entry);

// CR LF, a CR alone and an LF alone each become CR LF; a last line without a
// line end gets one. Empty stays empty.
std::string normalizeLineEnds(std::string_view raw);

class SmsLog {
public:
    enum class LoadOutcome {
        Loaded,      // the file was read; its lines are the log
        Missing,     // no file: the log is empty, and saving it creates the file
        Unreadable,  // something is there but it could not be read (or is no regular
                     // file: a folder, a FIFO, a device): the log is empty and later
                     // saves to that path are refused, so it is never overwritten
    };

    // Replaces the log with the file's content, line ends made CR LF. Never
    // blocks: a FIFO in the file's place is Unreadable at once.
    LoadOutcome load(const QString& path, QString* error = nullptr);

    // Makes the file hold everything the log holds. Entries the file lacks are
    // appended and synced to disk. When the file is not the one last read or
    // written here (replaced, cut, grown, removed, touched), the log first
    // takes the file as it now is (the other writer's work is kept) and our
    // entries go after it. After clear() or after a load that changed line
    // ends, the whole file is replaced atomically instead. On failure the file keeps its previous complete
    // content (a partial append is cut back) and the log keeps everything, so
    // the next successful save writes all that is pending, in order.
    bool save(const QString& path, QString* error = nullptr);

    // When the file was changed by someone else (appended, edited, cut,
    // replaced, removed), takes it as it now is and writes our entries that
    // it lacks after it. True when the log was reloaded so; the view must
    // show it afresh. False when the file is as we left it (nothing done).
    bool refresh(const QString& path, QString* error = nullptr);
    // Whether a save or refresh took in a file changed outside since the
    // last call; clears it.
    bool takeReloaded() { return std::exchange(reloaded_, false); }

    // Adds an entry (see formatSmsEntry) at the end.
    void append(std::string_view entry);
    void clear();
    const std::string& text() const { return text_; }

    // Whether the file is known to lack part of the log (or to hold more).
    bool unsaved() const { return rewrite_ || savedBytes_ < text_.size(); }
    // Entries appended since the last successful save.
    std::size_t unsavedEntries() const { return unsavedEntries_; }

private:
    // Takes the file as it is now, keeping the entries it lacks after it.
    bool adoptFile(const QString& path, QString* error);
    // Whether `file` (the file now, `now` its stamp) is the one we last wrote
    // with more after what we wrote: another program appended to it.
    bool grownByAnother(std::string_view file, const FileStamp& now) const;

    std::string text_;
    bool reloaded_ = false;
    // Set when the file at this path exists but could not be read.
    QString unreadablePath_;
    // The file as last read or written, and how much of text_ it holds; the
    // rest is appended at the next save unless rewrite_ asks for all of it.
    QString filePath_;
    FileStamp stamp_;
    std::size_t savedBytes_ = 0;
    bool rewrite_ = true;
    std::size_t unsavedEntries_ = 0;
};

}  // namespace quorvin
