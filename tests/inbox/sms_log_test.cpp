#include "inbox/sms_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/file_size_limit.h"

using namespace quorvin;
using quorvin::testing::FileSizeLimit;

namespace {

const std::string kHead = "============= SMS RECIBIDO =============\r\n";
const std::string kFoot = "========================================\r\n";

// A program folder of its own, with the log's path and raw file access.
struct LogFolder {
    QTemporaryDir dir;
    QString path = dir.filePath("rxsms.dat");

    void write(std::string_view bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }
    std::string read() const {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return "<no file>";
        const QByteArray bytes = file.readAll();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // A file rewritten through a temporary file gets a new inode; an appended one keeps it.
    ino_t inode() const {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

}  // namespace

TEST(SmsLogText, LineEndsBecomeCrLf) {
    struct Case {
        const char* why;
        std::string_view raw;
        std::string_view want;
    };
    const Case cases[] = {
        {"empty stays empty", "", ""},
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"LF alone", "a\nb\n", "a\r\nb\r\n"},
        {"CR alone", "a\rb\r", "a\r\nb\r\n"},
        {"last line without its end", "a\r\nb", "a\r\nb\r\n"},
        {"empty lines kept", "a\n\nb\r\n\r\n", "a\r\n\r\nb\r\n\r\n"},
        {"LF then CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
        {"CR CR LF is two line ends", "a\r\r\nb", "a\r\n\r\nb\r\n"},
        {"other bytes untouched",
         "Se\xF1"
         "al \x80\t\x01",
         "Se\xF1"
         "al \x80\t\x01\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(normalizeLineEnds(c.raw), c.want);
    }
}

TEST(SmsLogText, EntryHasFourParts) {
    struct Case {
        const char* why;
        std::string_view sender, stamp, body;
        std::string want;
    };
    const Case cases[] = {
        {"two-line body gives five lines", "+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON",
         kHead + "SMS: FROM=+34600111222 [24/01/05,10:30:00+04]\r\nESTADO\r\nSALIDA1 ON\r\n" + kFoot},
        {"empty sender and stamp", "", "", "Hola", kHead + "SMS: FROM= []\r\nHola\r\n" + kFoot},
        {"stray LF and CR in the body are line breaks", "600", "t", "uno\ndos\rtres",
         kHead + "SMS: FROM=600 [t]\r\nuno\r\ndos\r\ntres\r\n" + kFoot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(formatSmsEntry(c.sender, c.stamp, c.body), c.want);
    }
}

TEST(SmsLog, LoadsAnyLineEndsAndSavesThemAsCrLf) {
    struct Case {
        const char* why;
        std::string_view file;
        std::string_view want;
    };
    const Case cases[] = {
        {"CR LF file", "uno\r\ndos\r\n", "uno\r\ndos\r\n"},
        {"LF-only file", "uno\ndos\n", "uno\r\ndos\r\n"},
        {"CR-only file", "uno\rdos\r", "uno\r\ndos\r\n"},
        {"last line without its end", "uno\r\ndos", "uno\r\ndos\r\n"},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        folder.write(c.file);
        SmsLog log;
        EXPECT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
        EXPECT_EQ(log.text(), c.want);
        EXPECT_EQ(log.unsaved(), c.file != c.want) << "whether the file must be rewritten";
        ASSERT_TRUE(log.save(folder.path));
        EXPECT_EQ(folder.read(), c.want);
    }
}

// The check that a file already has CR LF line ends looks at several bytes
// at once: a lone CR or LF is found wherever it falls, and a file whose line
// ends all are CR LF is appended to, whatever their places.
TEST(SmsLog, LoneLineEndIsFoundAnywhere) {
    const std::string clean = "uno dos tres\r\ncuatro\r\n\r\ncinco seis siete ocho\r\n";
    struct Case {
        const char* why;
        std::string_view insert;
    };
    const Case cases[] = {
        {"a CR alone", "\r"},
        {"an LF alone", "\n"},
        {"CR CR LF", "\r\r\n"},
        {"LF CR", "\n\r"},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= clean.size(); ++at) {
            SCOPED_TRACE(::testing::Message() << c.why << " at " << at);
            std::string file = clean;
            file.insert(at, c.insert);
            LogFolder folder;
            folder.write(file);
            SmsLog log;
            ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
            const std::string crLf = normalizeLineEnds(file);
            EXPECT_EQ(log.text(), crLf);
            // LF CR between a line's CR and LF makes two CR LF: nothing to rewrite.
            EXPECT_EQ(log.unsaved(), crLf != file) << "whether the file must be rewritten with CR LF";
        }
    }
    for (std::size_t length = 2; length <= clean.size(); ++length) {
        const std::string file = std::string(clean.substr(clean.size() - length));
        if (file.front() == '\n') continue;
        SCOPED_TRACE(::testing::Message() << "clean tail of " << length << " bytes");
        LogFolder folder;
        folder.write(file);
        SmsLog log;
        ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
        EXPECT_EQ(log.text(), file);
        EXPECT_FALSE(log.unsaved()) << "saves append to the file as it is";
    }
}

TEST(SmsLog, MissingFileStartsEmptyAndSavingCreatesIt) {
    LogFolder folder;
    SmsLog log;
    log.append("stale\r\n");
    EXPECT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Missing);
    EXPECT_EQ(log.text(), "");
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), "");
}

TEST(SmsLog, FileHoldsExactlyTheLogAfterEverySave) {
    LogFolder folder;
    SmsLog log;
    ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Missing);
    const std::string first = formatSmsEntry("+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON");
    const std::string second = formatSmsEntry("600", "",
                                              "Se\xF1"
                                              "al d\xE9"
                                              "bil \x80");

    log.append(first);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), first);
    log.append(second);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), first + second);  // rewritten, no blank line between entries

    SmsLog reloaded;
    ASSERT_EQ(reloaded.load(folder.path), SmsLog::LoadOutcome::Loaded);
    EXPECT_EQ(reloaded.text(), first + second);

    log.clear();
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), "");
    log.append(second);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), second);
}

// A message costs its own bytes: once the file is ours, a save appends the
// new entry to it instead of rewriting the whole log.
TEST(SmsLog, SavingAppendsOnlyTheNewEntries) {
    LogFolder folder;
    const std::string old = formatSmsEntry("+100", "t0", "VIEJO");
    folder.write(old);
    SmsLog log;
    ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
    EXPECT_FALSE(log.unsaved());
    const ino_t loaded = folder.inode();

    const std::string first = formatSmsEntry("+200", "t1", "PRIMERO");
    const std::string second = formatSmsEntry("+300", "t2", "ESTADO\r\nSALIDA1 ON");
    log.append(first);
    EXPECT_TRUE(log.unsaved());
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), old + first);
    log.append(second);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), old + first + second);
    EXPECT_EQ(folder.inode(), loaded) << "the file was rewritten, not appended to";
    EXPECT_FALSE(log.unsaved());
    EXPECT_EQ(folder.files(), QStringList{"rxsms.dat"});
}

// A kill while an entry was being written leaves part of it at the end of
// the file. The next start loads the file as it is, ends its last line, and
// the next message goes after it: no whole entry before it is lost, moved or
// doubled, and the file stays equal to the log shown.
TEST(SmsLog, TornLastEntryIsKeptAndTheNextEntryFollowsIt) {
    const std::string whole = formatSmsEntry("+100", "t0", "VIEJO") + formatSmsEntry("+101", "t1", "OTRO");
    const std::string cut = formatSmsEntry("+102", "t2", "CORTADO\r\nEN DOS");
    const std::size_t firstLineEnd = cut.find("\r\n");
    struct Case {
        const char* why;
        std::string torn;      // what reached the file of the entry being written
        std::string_view fix;  // what the load adds to end the last line
    };
    const Case cases[] = {
        {"cut inside a line", cut.substr(0, firstLineEnd + 12), "\r\n"},
        {"cut between CR and LF", cut.substr(0, firstLineEnd + 1), "\n"},
        {"cut after a line end", cut.substr(0, firstLineEnd + 2), ""},
        {"cut after one byte", cut.substr(0, 1), "\r\n"},
    };
    const std::string next = formatSmsEntry("+200", "t3", "SIGUIENTE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        folder.write(whole + c.torn);
        SmsLog log;
        ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
        const std::string loaded = whole + c.torn + std::string(c.fix);
        EXPECT_EQ(log.text(), loaded);
        EXPECT_EQ(folder.read(), whole + c.torn) << "loading alone leaves the file as it is";

        log.append(next);
        ASSERT_TRUE(log.save(folder.path));
        EXPECT_EQ(folder.read(), loaded + next);
        EXPECT_EQ(log.text(), loaded + next);
        SmsLog reloaded;
        ASSERT_EQ(reloaded.load(folder.path), SmsLog::LoadOutcome::Loaded);
        EXPECT_EQ(reloaded.text(), loaded + next);
        EXPECT_FALSE(reloaded.unsaved()) << "the next start appends again";
    }
}

// The file is the truth: changed by someone else (replaced, cut, grown,
// edited, removed), it is taken as it now is and our entries go after it; its
// lines are made CR LF when they were not. After "Borrar SMS" ours replace it.
// From then on saves append again.
TEST(SmsLog, FileChangedOutsideIsKeptAndOurEntriesFollowIt) {
    const std::string old = formatSmsEntry("+100", "t0", "VIEJO");
    const std::string added = formatSmsEntry("+200", "t1", "NUEVO");
    struct Case {
        const char* why;
        std::function<void(LogFolder&, SmsLog&)> after;  // what happens after load and a first save
        std::string want;                                // the file after appending `added` and saving
    };
    const Case cases[] = {
        {"replaced by another file of the same length",
         [&](LogFolder& f, SmsLog&) {
             const QString other = f.dir.filePath("otro");
             QFile file(other);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(std::string(old.size(), 'x').c_str());
             file.close();
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(f.path).constData()),
                       0);
         },
         std::string(old.size(), 'x') + "\r\n" + added},
        {"cut short", [](LogFolder& f, SmsLog&) { ASSERT_TRUE(QFile::resize(f.path, 10)); },
         old.substr(0, 10) + "\r\n" + added},
        {"grown by another program",
         [](LogFolder& f, SmsLog&) {
             QFile file(f.path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("ajeno\r\n");
         },
         old + "ajeno\r\n" + added},
        {"edited in place a second later, same length",
         [](LogFolder& f, SmsLog&) {
             const int fd = ::open(QFile::encodeName(f.path).constData(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "#", 1, 0), 1);
             struct stat st {};
             ::fstat(fd, &st);
             const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
             ::futimens(fd, later);
             ::close(fd);
         },
         "#" + old.substr(1) + added},
        {"removed", [](LogFolder& f, SmsLog&) { ASSERT_TRUE(QFile::remove(f.path)); }, added},
        {"log cleared", [](LogFolder&, SmsLog& log) { log.clear(); }, added},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        folder.write(old);
        SmsLog log;
        ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
        ASSERT_TRUE(log.save(folder.path));
        c.after(folder, log);
        log.append(added);
        ASSERT_TRUE(log.save(folder.path));
        EXPECT_EQ(folder.read(), c.want);
        EXPECT_EQ(log.text(), c.want);
        EXPECT_EQ(folder.files(), QStringList{"rxsms.dat"});

        const std::string more = formatSmsEntry("+300", "t2", "DESPUES");
        log.append(more);
        const ino_t rewritten = folder.inode();
        ASSERT_TRUE(log.save(folder.path));
        EXPECT_EQ(folder.read(), c.want + more);
        EXPECT_EQ(folder.inode(), rewritten) << "after the change, saves append again";
    }
}

// Nothing to save: a tick's refresh still shows a file another program changed.
TEST(SmsLog, RefreshTakesInAChangedFileWithNothingPending) {
    LogFolder folder;
    const std::string old = formatSmsEntry("+100", "t0", "VIEJO");
    folder.write(old);
    SmsLog log;
    ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
    EXPECT_FALSE(log.refresh(folder.path));
    EXPECT_FALSE(log.takeReloaded());
    QFile file(folder.path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("ajeno 1\r\najeno 2\r\n");
    file.close();
    EXPECT_TRUE(log.refresh(folder.path));
    EXPECT_TRUE(log.takeReloaded());
    EXPECT_EQ(log.text(), old + "ajeno 1\r\najeno 2\r\n");
    EXPECT_EQ(folder.read(), log.text());
    EXPECT_FALSE(log.refresh(folder.path));
}

// A write that does not fit (full disk, file-size limit) leaves the file at its
// previous length, never ending in part of an entry; the entries stay pending
// and the next good save appends them all, in order, to the same file.
TEST(SmsLog, FailedSaveCutsBackAndTheNextSaveAppendsAllPending) {
    struct Case {
        const char* why;
        rlim_t room;  // bytes the limit leaves after the saved log
    };
    const Case cases[] = {{"nothing fits", 0}, {"part of the entry fits", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        SmsLog log;
        const std::string first = formatSmsEntry("600", "t1", "primero");
        const std::string second = formatSmsEntry("601", "t2", std::string(4096, 'x'));
        const std::string third = formatSmsEntry("602", "t3", "tercero");
        log.append(first);
        ASSERT_TRUE(log.save(folder.path));
        const ino_t saved = folder.inode();

        log.append(second);
        {
            FileSizeLimit limit(first.size() + c.room);
            ASSERT_TRUE(limit.active());
            QString error;
            EXPECT_FALSE(log.save(folder.path, &error));
            EXPECT_FALSE(error.isEmpty());
            log.append(third);
            EXPECT_FALSE(log.save(folder.path));
            EXPECT_EQ(folder.read(), first) << "the file must end after a whole entry";
        }
        EXPECT_TRUE(log.unsaved());
        EXPECT_EQ(log.unsavedEntries(), 2u);
        EXPECT_EQ(log.text(), first + second + third);
        EXPECT_EQ(folder.files(), QStringList{"rxsms.dat"});

        ASSERT_TRUE(log.save(folder.path));
        EXPECT_EQ(folder.read(), first + second + third);
        EXPECT_EQ(folder.inode(), saved) << "pending entries are appended, not rewritten";
        EXPECT_FALSE(log.unsaved());
        EXPECT_EQ(log.unsavedEntries(), 0u);
    }
}

// A whole rewrite that does not fit keeps the previous file complete.
TEST(SmsLog, FailedRewriteKeepsThePreviousFile) {
    LogFolder folder;
    const std::string old = formatSmsEntry("+100", "t0", "VIEJO");
    folder.write("uno\ndos\n");
    SmsLog log;
    ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
    log.append(old);
    {
        FileSizeLimit limit(20);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(log.save(folder.path));
    }
    EXPECT_EQ(folder.read(), "uno\ndos\n");
    EXPECT_EQ(folder.files(), QStringList{"rxsms.dat"});
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), "uno\r\ndos\r\n" + old);
}

namespace {

// Runs `load` and, should it still be running after a deadline, opens the FIFO
// for writing and closes it, which ends a read blocked on it. True when `load`
// returned by itself.
bool returnsWithoutAWriter(const QString& fifo, const std::function<void()>& load) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    bool unblocked = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) return;
        unblocked = true;
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    load();
    {
        std::lock_guard lock(m);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    return !unblocked;
}

}  // namespace

// Something other than a regular file in the log's place is reported at once
// (a FIFO would otherwise block start-up until a writer came), and saves to it
// are refused so it is never replaced.
TEST(SmsLog, NotARegularFileIsReportedAtOnceAndNeverReplaced) {
    struct Case {
        const char* why;
        std::function<void(const QString&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "FIFO"},
        {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "carpeta"},
        {"link to a device", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/null", p)); },
         "dispositivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        c.make(folder.path);
        const QFileInfo before(folder.path);
        SmsLog log;
        QString error;
        SmsLog::LoadOutcome outcome{};
        EXPECT_TRUE(returnsWithoutAWriter(folder.path, [&] { outcome = log.load(folder.path, &error); }))
            << "the load waited for a writer";
        EXPECT_EQ(outcome, SmsLog::LoadOutcome::Unreadable);
        EXPECT_TRUE(error.contains(folder.path)) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_EQ(log.text(), "");

        log.append(formatSmsEntry("600", "t", "Hola"));
        EXPECT_FALSE(log.save(folder.path));
        const QFileInfo after(folder.path);
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isFile(), before.isFile());
    }
}

// A block damaged by a power loss can leave one line of tens of megabytes.
TEST(SmsLog, FileWithAHugeLineLoads) {
    LogFolder folder;
    const std::string before = formatSmsEntry("+100", "t0", "ANTES");
    std::string damaged(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < damaged.size(); ++i) damaged[i] = static_cast<char>(' ' + i % 90);
    const std::string after = formatSmsEntry("+200", "t1", "DESPUES");
    folder.write(before + damaged + after);
    SmsLog log;
    ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
    EXPECT_EQ(log.text(), before + damaged + after);
    EXPECT_FALSE(log.unsaved());
}

TEST(SmsLog, UnreadableFileIsReportedAndNeverOverwritten) {
    LogFolder folder;
    ASSERT_TRUE(QDir(folder.dir.path()).mkdir("rxsms.dat"));
    QFile inside(QDir(folder.path).filePath("keep"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    SmsLog log;
    QString error;
    EXPECT_EQ(log.load(folder.path, &error), SmsLog::LoadOutcome::Unreadable);
    EXPECT_TRUE(error.contains(folder.path));
    EXPECT_EQ(log.text(), "");

    log.append(formatSmsEntry("600", "t", "Hola"));
    EXPECT_FALSE(log.save(folder.path, &error));
    EXPECT_TRUE(QFileInfo(folder.path).isDir());
    EXPECT_TRUE(QFileInfo::exists(inside.fileName()));
    // The entry is kept and can still be written elsewhere.
    const QString other = folder.dir.filePath("rxsms-rescate.dat");
    ASSERT_TRUE(log.save(other));
}

// Another program that keeps rxsms.dat open and appends to it, with its own
// line ends: what it writes stays byte for byte, ours follows on a line of its
// own, and the file is never replaced, so its later writes land in the log too.
TEST(SmsLog, AnotherWriterHoldingTheFileOpenKeepsEverythingItWrites) {
    const std::string ours = formatSmsEntry("+100", "t0", "NUESTRO");
    const struct {
        const char* why;
        std::string theirs;
        std::string between;  // what goes before our next entry
    } cases[] = {
        {"LF line ends", "ajeno uno\najeno dos\n", ""},
        {"a last line without its end", "ajeno sin fin", "\r\n"},
        {"a CR line end", "ajeno\r", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        folder.write(ours);
        const ino_t inode = folder.inode();
        SmsLog log;
        ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
        const int writer = ::open(QFile::encodeName(folder.path).constData(), O_WRONLY | O_APPEND);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, c.theirs.data(), c.theirs.size()), static_cast<ssize_t>(c.theirs.size()));

        const std::string next = formatSmsEntry("+200", "t1", "SIGUIENTE");
        log.append(next);
        ASSERT_TRUE(log.save(folder.path));
        std::string want = ours + c.theirs + c.between + next;
        EXPECT_EQ(folder.read(), want);
        EXPECT_EQ(log.text(), want) << "the view is the file";
        EXPECT_EQ(folder.inode(), inode);

        // Its next write, through the descriptor it kept, is in the file too.
        ASSERT_EQ(::write(writer, "mas\n", 4), 4);
        ::close(writer);
        const std::string last = formatSmsEntry("+300", "t2", "ULTIMO");
        log.append(last);
        ASSERT_TRUE(log.save(folder.path));
        want += "mas\n" + last;
        EXPECT_EQ(folder.read(), want);
        EXPECT_EQ(folder.inode(), inode);
    }
}
