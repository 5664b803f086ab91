// The received-message log: the bytes of rxsms.dat held in memory exactly as
// the file holds them, every line ended by CR LF. The view shows this text and
// the file is written from it, so the file and the view never differ.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quorvin {

// One log entry for a received message, every line ended by CR LF:
//   ============= SMS RECIBIDO =============
//   SMS: FROM=<sender> [<stamp>]
//   <body, one or more lines>
//   ========================================
// Line ends inside the parts (CR LF, or a CR or LF alone) become CR LF, as
// they would on the next load.
std::string formatSmsEntry(std::string_view sender, std::string_view stamp, std::string_view body);

// CR LF, a CR alone and an LF alone each become CR LF; a last line without a
// line end gets one. Empty stays empty.
std::string normalizeLineEnds(std::string_view raw);

class SmsLog {
public:
    enum class LoadOutcome {
        Loaded,      // the file was read; its lines are the log
        Missing,     // no file: the log is empty, and saving it creates the file
        Unreadable,  // the file exists but could not be read: the log is empty and
                     // later saves to that path are refused, so it is never overwritten
    };

    // Replaces the log with the file's content, line ends made CR LF.
    LoadOutcome load(const QString& path, QString* error = nullptr);

    // Replaces the whole file atomically with the log's text. On failure the
    // file keeps its previous complete content and the log keeps everything,
    // so the next successful save writes it all.
    bool save(const QString& path, QString* error = nullptr) const;

    // Adds an entry (see formatSmsEntry) at the end.
    void append(std::string_view entry);
    void clear() { text_.clear(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    // Set when the file at this path exists but could not be read.
    QString unreadablePath_;
};

}  // namespace quorvin
