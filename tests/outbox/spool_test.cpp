// The spool against a fake sender in a temporary folder: order, outcomes,
// bad input, retries, a folder that goes away, and the files a kill leaves.
#include "outbox/spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/folder_files.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::readBytes;

// Drives Spool through step() on real files in a temporary folder, with a sender that answers from
// a script and a report that keeps its lines. A good file is claimed into sending/, handed to the
// sender and moved to sent/ or failed/ with outcome lines on top; a refused one goes to failed/
// with a reason. Tests plant files, choose the clock value given to step(), then compare folders,
// sent messages and report lines. The fixture builds the spool at its first use, so limits and
// leftovers are put in place before that, and restart() drops it to start anew over what the disk
// holds.
class FakeSender final : public MessageSender {
public:
    // Like the modem sender: the text goes once its try is recorded, unless
    // `textGoes` is off (the number was refused before it).
    SubmitOutcome send(const SpoolMessage& message, const BeforeText& beforeText) override {
        // Noted before the outcome is known, so `sent` counts tries, not successes: a message
        // refused twice and then accepted appears three times.
        sent.push_back(message);
        // beforeText() is where the spool records the try on disk. When it returns false the text
        // must not go, and the answer is NotSent; with `textGoes` off it is not called, so no try
        // is recorded.
        if (textGoes && !beforeText()) return {SubmitOutcome::Status::NotSent, {}, 0, "held"};
        // Runs after the try is recorded and before the spool gets its answer, so a test can look
        // at sending/ in the middle of a send.
        if (during) during();
        if (!script.empty()) {
            SubmitOutcome outcome = script.front();
            script.pop_front();
            return outcome;
        }
        // With the script used up the send succeeds. The reference is the number of tries so far,
        // this one included, so the first message gets 1.
        return {SubmitOutcome::Status::Sent, {static_cast<int>(sent.size())}, 1, {}};
    }
    std::vector<SpoolMessage> sent;
    // Answers for the coming tries, taken from the front, one per try that gets this far.
    std::deque<SubmitOutcome> script;
    std::function<void()> during;
    bool textGoes = true;
};

class RecordingReport final : public SpoolReport {
public:
    // `failure` marks the lines shown in red, so tests check it beside the wording.
    void spoolLine(std::string_view line, bool failure) override {
        lines.push_back({std::string(line), failure});
    }
    std::vector<std::pair<std::string, bool>> lines;
};

// The outcome the spool tries again after its pause, unlike Uncertain and Unsendable, which end
// the message at once.
SubmitOutcome notSent(std::string detail) {
    return {SubmitOutcome::Status::NotSent, {}, 0, std::move(detail)};
}

class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        folder_ = fs::path(temp_.path().toStdString()) / "spool";
        fs::create_directory(folder_);
        // The retry tests count on this value: a refusal at 1000 allows the next try at 6000.
        limits_.retryPauseMs = 5000;
    }

    Spool& spool() {
        // Built late so that a test can still change limits_ or plant files in sending/ before the
        // spool starts, and built again after restart().
        if (!spool_) spool_ = std::make_unique<Spool>(folder_.string(), limits_, sender_, report_);
        return *spool_;
    }
    // A new spool on the same folder, as after a restart.
    void restart() { spool_.reset(); }

    // Writes a file into the spool, modified `ageSeconds` ago (older first).
    void drop(const std::string& name, std::string_view bytes, int ageSeconds = 0,
              const fs::path& folder = {}) {
        const fs::path path = (folder.empty() ? folder_ : folder) / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // UTIME_OMIT leaves the access time alone; the second entry sets the modification time,
        // which decides the sending order. The stream above is a temporary, already closed here,
        // so no later write moves the time again.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - ageSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    void dropMessage(const std::string& name, std::string_view number, std::string_view text, int age = 0) {
        drop(name, "To: " + std::string(number) + "\n\n" + std::string(text) + "\n", age);
    }

    // Steps until the spool has nothing more to do.
    void runUntilIdle(std::int64_t nowMs = 0) {
        // Also stops on Waiting: the clock stands still here, so a retry pause would not run out.
        // The bound of 1000 steps turns a spool that keeps answering Worked into a failed check
        // instead of a hang.
        for (int i = 0; i < 1000 && spool().step(nowMs) == SpoolStep::Worked; ++i) {
        }
    }

    std::vector<std::string> sentTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : sender_.sent) texts.push_back(m.text);
        return texts;
    }
    fs::path sent() const { return folder_ / "sent"; }
    fs::path failed() const { return folder_ / "failed"; }
    fs::path sending() const { return folder_ / "sending"; }

    QTemporaryDir temp_;
    fs::path folder_;
    SpoolLimits limits_;
    FakeSender sender_;
    RecordingReport report_;
    // Declared last so that it is destroyed first, while the sender, the report and the temporary
    // folder it works with still exist.
    std::unique_ptr<Spool> spool_;
};

TEST_F(SpoolTest, SendsOldestFirstAndMovesEachToSentWithItsOutcome) {
    dropMessage("b", "5550102", "segundo", 20);
    dropMessage("c", "5550103", "tercero", 10);
    // Same age as "c" but dropped after it: with equal times the name decides, so "a" goes first.
    dropMessage("a", "5550101", "tercero también, mismo momento, nombre antes", 10);
    dropMessage("z", "5550100", "primero", 30);
    runUntilIdle();
    EXPECT_EQ(sentTexts(),
              (std::vector<std::string>{"primero", "segundo", "tercero también, mismo momento, nombre antes",
                                        "tercero"}));
    EXPECT_EQ(namesIn(sent()), (std::vector<std::string>{"a", "b", "c", "z"}));
    EXPECT_EQ(namesIn(sending()), std::vector<std::string>{});
    // The dropped files are gone from the top folder; what remains are the three folders the spool
    // keeps for itself.
    EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"failed", "sending", "sent"}));

    const std::string z = readBytes(sent() / "z");
    EXPECT_EQ(spoolHeader(z, "Message-Reference"), "1");
    EXPECT_EQ(spoolHeader(z, "Parts"), "1");
    EXPECT_TRUE(spoolHeader(z, "Sent").has_value());
    // Outcome lines are put on top and the dropped bytes stay whole below them, so the file still
    // shows what was sent.
    EXPECT_TRUE(z.ends_with("To: 5550100\n\nprimero\n")) << z;
    ASSERT_EQ(report_.lines.size(), 4u);
    EXPECT_EQ(report_.lines[0].first, "Cola de envío: «z» enviado a 5550100, referencia 1 (sent/z).");
    EXPECT_FALSE(report_.lines[0].second);
}

TEST_F(SpoolTest, FilesBeingWrittenUnderADotNameWait) {
    drop(".tmp-1234", "To: 5550100\n\nHola\n");
    runUntilIdle();
    EXPECT_TRUE(sender_.sent.empty());
    EXPECT_TRUE(fs::exists(folder_ / ".tmp-1234"));
    EXPECT_TRUE(report_.lines.empty());
}

TEST_F(SpoolTest, NamesThatMarkAFileUnfinishedAreNeverTaken) {
    // One name per rule: a leading dot, a trailing ~, and the endings .tmp and .part, the last in
    // capitals to show that case does not matter.
    for (const char* name : {".escribiendo", "aviso~", "aviso.tmp", "aviso.PART"}) {
        SCOPED_TRACE(name);
        // An hour old, with a late clock below, so that only the name can be what holds the file
        // back.
        drop(name, "To: 5550100\n\nHola\n", 3600);
        runUntilIdle(1000000);
        EXPECT_TRUE(sender_.sent.empty());
        EXPECT_TRUE(fs::exists(folder_ / name));
    }
    EXPECT_TRUE(report_.lines.empty());
}

// A file written in place (cp, a shell's ">") rather than renamed in.
void writeInPlace(const fs::path& path, std::string_view bytes) {
    // Appends, so a second call continues the same file, and leaves the modification time as the
    // write sets it, which drop() does not.
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(SpoolTest, AFileWrittenInPlaceWaitsUntilItHasSettled) {
    limits_.settleMs = 60000;
    writeInPlace(folder_ / "a", "To: 5550100\n\nprimera mitad");
    EXPECT_EQ(spool().step(0), SpoolStep::Idle);
    // The file was first seen at 0 and must stay unchanged for 60000 ms, so at 59000 it is still
    // too early.
    EXPECT_EQ(spool().step(59000), SpoolStep::Idle);
    // More comes: the wait starts again.
    writeInPlace(folder_ / "a", ", segunda mitad\n");
    // 61000 is past the first wait, but the added bytes start a new one here, which ends at 61000
    // + 60000 = 121000. Without that restart half a message could go out.
    EXPECT_EQ(spool().step(61000), SpoolStep::Idle);
    EXPECT_TRUE(sender_.sent.empty());
    EXPECT_EQ(spool().step(121000), SpoolStep::Worked);
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"primera mitad, segunda mitad"});
}

TEST_F(SpoolTest, AFileStillOpenForWritingWaitsUntilClosed) {
    limits_.settleMs = 1000;
    {
        std::ofstream writer(folder_ / "a", std::ios::binary);
        // The flush puts a complete, valid message on disk, so its contents give no reason to
        // wait; only the open writer does.
        writer << "To: 5550100\n\nHola" << std::flush;
        // Renamed or not, old or not: its writer has not closed it.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "a").c_str(), times, 0), 0);
        // Runs to ten times the settle time: waiting does not help while the file is open for
        // writing.
        for (std::int64_t now = 0; now <= 10000; now += 1000) EXPECT_EQ(spool().step(now), SpoolStep::Idle);
        writer << " y adiós\n";
    }
    EXPECT_EQ(spool().step(20000), SpoolStep::Idle) << "written to just now: it settles first";
    // The closed file is first seen at 20000, so its 1000 ms of settling end at 21000.
    runUntilIdle(21000);
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"Hola y adiós"});
}

TEST_F(SpoolTest, AFileRenamedInGoesAtOnce) {
    limits_.settleMs = 60000;
    // Last written a second before the rename below, under a name the spool does not take. Once
    // renamed it is complete, so step(0) sends it in spite of the 60000 ms settle time.
    drop(".a.escribiendo", "To: 5550100\n\nHola\n", 1);
    fs::rename(folder_ / ".a.escribiendo", folder_ / "a");
    EXPECT_EQ(spool().step(0), SpoolStep::Worked);
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"Hola"});
}

// A dropped file that starts with lines only the spool writes: never taken
// as progress (an outcome, a try), never sent; kept as it is in failed/.
TEST_F(SpoolTest, ADroppedFileWithTheSpoolsOwnLinesIsRefused) {
    const struct {
        const char* why;
        const char* bytes;
    } kCases[] = {
        {"a sent file put back", "Sent: t\nMessage-Reference: 7\nParts: 1\nTo: 5550100\n\nHola\n"},
        {"a failed file put back", "Failed: t\nReason: r\nTo: 5550100\n\nHola\n"},
        {"an open try", "Attempt: 1 t\nTo: 5550100\n\nHola\n"},
        {"a refused try", "Attempt-Failed: 1 x\nAttempt: 1 t\nTo: 5550100\n\nHola\n"},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string name = "m" + std::to_string(++n);
        // Dropped in the top folder, where these lines are refused. In sending/ the same kind of
        // lines is believed, as the tests of a kill show, so the place decides and not the
        // content.
        drop(name, c.bytes, 10);
        runUntilIdle();
        EXPECT_TRUE(sender_.sent.empty());
        EXPECT_FALSE(fs::exists(sent() / name));
        // The refused file is kept byte for byte beside the report, which has the plain name and
        // holds the reason.
        EXPECT_EQ(readBytes(failed() / (name + ".original")), c.bytes);
        const auto reason = spoolHeader(readBytes(failed() / name), "Reason");
        ASSERT_TRUE(reason);
        EXPECT_NE(reason->find("solo escribe Quorvin"), std::string::npos) << *reason;
        ASSERT_FALSE(report_.lines.empty());
        EXPECT_TRUE(report_.lines.back().second) << "told in red";
    }
}

TEST_F(SpoolTest, SendsOneMessagePerStep) {
    dropMessage("a", "5550101", "uno", 2);
    dropMessage("b", "5550102", "dos", 1);
    EXPECT_EQ(spool().step(0), SpoolStep::Worked);
    EXPECT_EQ(sender_.sent.size(), 1u);
    EXPECT_EQ(spool().step(0), SpoolStep::Worked);
    EXPECT_EQ(sender_.sent.size(), 2u);
    EXPECT_EQ(spool().step(0), SpoolStep::Idle);
}

TEST_F(SpoolTest, TheTryIsOnDiskBeforeTheMessageGoesOut) {
    dropMessage("a", "5550101", "uno");
    std::string claimedDuringSend;
    // Read from inside send(): a kill at this moment must leave proof that the try began, or the
    // next start would send the message twice.
    sender_.during = [&] { claimedDuringSend = readBytes(sending() / "a"); };
    runUntilIdle();
    EXPECT_TRUE(claimedDuringSend.starts_with("Attempt: 1 ")) << claimedDuringSend;
    EXPECT_FALSE(fs::exists(folder_ / "a"));
}

// Each bad file ends in failed/ with a reason and without reaching the
// sender; a good file dropped after them still goes.
struct BadInput {
    const char* why;
    // Creates the entry at `file`, named after `why`; `outside` is a path beyond the spool folder
    // for the row that needs a link target.
    std::function<void(const fs::path& file, const fs::path& outside)> make;
    std::string_view reasonPart;
    bool originalBeside = false;  // the entry is not read: it is kept as failed/<name>.original
};

void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const BadInput kBadInputs[] = {
    {"binary file",
     [](const fs::path& f, const fs::path&) {
         // Split so that \x7f does not take in the E, and given a length of 8 because the bytes
         // end in NULs.
         writeBytes(f, std::string("\x7f"
                                   "ELF\x02\x01\x00\x00",
                                   8));
     },
     "línea en blanco"},
    {"binary text after good headers",
     [](const fs::path& f, const fs::path&) {
         writeBytes(f, std::string("To: 5550100\n\n\x00\x01\x02", 16));
     },
     "control"},
    {"100 MB file",
     [](const fs::path& f, const fs::path&) {
         writeBytes(f, "To: 5550100\n\n");
         // Grows the file with zeros instead of writing 100 MB. The size alone gets it refused, so
         // it is moved aside unread.
         fs::resize_file(f, 100 * 1024 * 1024);
     },
     "tamaño máximo", true},
    {"number with letters",
     [](const fs::path& f, const fs::path&) { writeBytes(f, "To: 555-CALL\n\nHola\n"); }, "no es válido"},
    {"headers without a blank line",
     [](const fs::path& f, const fs::path&) { writeBytes(f, "To: 5550100\nHola\n"); }, "línea en blanco"},
    {"symbolic link to a good message",
     [](const fs::path& f, const fs::path& outside) {
         // The target is a valid message, so the link itself is the only thing to refuse;
         // following it would send a file from outside the spool.
         writeBytes(outside, "To: 5550100\n\nsecreto\n");
         fs::create_symlink(outside, f);
     },
     "enlace simbólico", true},
    {"FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
     "no es un archivo común", true},
    {"file of another user",
     [](const fs::path& f, const fs::path&) {
         writeBytes(f, "To: 5550100\n\nHola\n");
         // Only root can give a file to another user; for others the test skips this row in both
         // loops.
         if (::geteuid() == 0) {
             ASSERT_EQ(::chown(f.c_str(), 4321, 4321), 0);
         }
     },
     "otro usuario", true},
};

TEST_F(SpoolTest, BadInputEndsInFailedWithAReasonAndBlocksNothing) {
    const fs::path outside = fs::path(temp_.path().toStdString()) / "outside";
    int age = 100;
    for (const auto& c : kBadInputs) {
        if (std::string_view(c.why) == "file of another user" && ::geteuid() != 0) continue;
        c.make(folder_ / c.why, outside);
        // Ages run down from 100, so the bad entries are older than "good" and come before it. The
        // no-follow flag sets the time of the link itself, not of its target.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age--, 0}};
        ::utimensat(AT_FDCWD, (folder_ / c.why).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    dropMessage("good", "5550100", "sigue", 0);
    runUntilIdle();

    EXPECT_EQ(sentTexts(), std::vector<std::string>{"sigue"});
    for (const auto& c : kBadInputs) {
        SCOPED_TRACE(c.why);
        if (std::string_view(c.why) == "file of another user" && ::geteuid() != 0) continue;
        const std::string report = readBytes(failed() / c.why);
        const auto reason = spoolHeader(report, "Reason");
        ASSERT_TRUE(reason.has_value()) << report;
        EXPECT_NE(reason->find(c.reasonPart), std::string::npos) << *reason;
        EXPECT_TRUE(spoolHeader(report, "Failed").has_value());
        // symlink_status looks at the link and not its target, so a link that was moved aside
        // counts as present by itself.
        EXPECT_EQ(fs::exists(fs::symlink_status(failed() / (std::string(c.why) + ".original"))),
                  c.originalBeside);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / c.why)));
    }
    EXPECT_TRUE(fs::is_symlink(failed() / "symbolic link to a good message.original"));
    EXPECT_EQ(readBytes(outside), "To: 5550100\n\nsecreto\n");
    EXPECT_EQ(namesIn(sending()), std::vector<std::string>{});
}

TEST_F(SpoolTest, AMalformedFileKeepsItsBytesBelowTheReason) {
    drop("m", "To: 555ABC\n\nHola\n");
    runUntilIdle();
    const std::string report = readBytes(failed() / "m");
    EXPECT_TRUE(report.starts_with("Failed: ")) << report;
    // Outcome lines go above the dropped bytes, which stay as they were, so the number can be
    // corrected from this file.
    EXPECT_TRUE(report.ends_with("\nTo: 555ABC\n\nHola\n")) << report;
    ASSERT_EQ(report_.lines.size(), 1u);
    EXPECT_TRUE(report_.lines[0].second);
    EXPECT_NE(report_.lines[0].first.find("«m» no se envió: el número «555ABC» no es válido"),
              std::string::npos);
}

TEST_F(SpoolTest, AFolderInTheSpoolIsLeftWithOneLine) {
    fs::create_directory(folder_ / "carpeta");
    dropMessage("a", "5550100", "uno");
    runUntilIdle();
    // The second run meets the folder again and must stay silent: the two lines are the refusal
    // and the sent message, in either order.
    runUntilIdle();
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"uno"});
    EXPECT_TRUE(fs::is_directory(folder_ / "carpeta"));
    ASSERT_EQ(report_.lines.size(), 2u);
    const auto refused = std::make_pair(
        std::string("Cola de envío: «carpeta» se deja en la carpeta: es una carpeta, no un mensaje."), true);
    EXPECT_TRUE(report_.lines[0] == refused || report_.lines[1] == refused);
}

TEST_F(SpoolTest, AFolderThatDisappearsIsReportedOnceAndUsedAgainWhenBack) {
    runUntilIdle();
    // Takes sending/, sent/ and failed/ away too, so the spool has to manage without the folders
    // it made in the first run.
    fs::remove_all(folder_);
    EXPECT_EQ(spool().step(0), SpoolStep::Idle);
    EXPECT_EQ(spool().step(0), SpoolStep::Idle);
    ASSERT_EQ(report_.lines.size(), 1u);
    EXPECT_NE(report_.lines[0].first.find("no está disponible"), std::string::npos) << report_.lines[0].first;
    EXPECT_TRUE(report_.lines[0].second);

    fs::create_directory(folder_);
    dropMessage("a", "5550100", "de vuelta");
    runUntilIdle();
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"de vuelta"});
    // In order: folder unavailable, folder available again, message sent. The second idle step
    // above added no line of its own.
    ASSERT_EQ(report_.lines.size(), 3u);
    EXPECT_NE(report_.lines[1].first.find("disponible de nuevo"), std::string::npos);
}

TEST_F(SpoolTest, AMessageTheModemRefusesIsTriedAgainAfterThePause) {
    dropMessage("a", "5550101", "uno", 2);
    dropMessage("b", "5550102", "dos", 1);
    // Two refusals, then the script is empty and the third try succeeds.
    sender_.script = {notSent("el módem respondió «+CMS ERROR: 500»"), notSent("el módem no respondió")};
    EXPECT_EQ(spool().step(1000), SpoolStep::Worked);
    EXPECT_EQ(spool().step(2000), SpoolStep::Waiting);  // nothing else goes meanwhile, so the order holds
    EXPECT_EQ(sender_.sent.size(), 1u);
    // Refused at 1000, so the pause of 5000 ends at 6000; refused again there, so the third try
    // comes at 11000. "b" goes only after "a" is settled.
    EXPECT_EQ(spool().step(6000), SpoolStep::Worked);
    EXPECT_EQ(spool().step(11000), SpoolStep::Worked);
    runUntilIdle(11000);
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"uno", "uno", "uno", "dos"}));
    const std::string a = readBytes(sent() / "a");
    // Earlier tries stay in the file, so the sent message still tells why the first one was
    // refused.
    EXPECT_TRUE(a.find("Attempt-Failed: 1 el módem respondió «+CMS ERROR: 500»\n") != std::string::npos) << a;
    EXPECT_TRUE(a.find("Attempt: 3 ") != std::string::npos) << a;
}

TEST_F(SpoolTest, ATryEndedBeforeItsTextWentLeavesNoOpenTryBehind) {
    dropMessage("a", "5550101", "uno");
    sender_.textGoes = false;
    std::string claimedDuringSend;
    sender_.during = [&] { claimedDuringSend = readBytes(sending() / "a"); };
    sender_.script = {notSent("no se llegó a escribir el texto: el módem respondió «+CMS ERROR: 304»")};
    EXPECT_EQ(spool().step(0), SpoolStep::Worked);
    // Without the call to beforeText() the claimed file is still exactly what was dropped, so a
    // kill now would leave nothing that looks like a possible send.
    EXPECT_EQ(claimedDuringSend, "To: 5550101\n\nuno\n") << "no try is recorded before the text goes";
    const std::string claimed = readBytes(sending() / "a");
    // The refusal still counts as try 1, but has no open `Attempt:` line, so a restart may send
    // the message again.
    EXPECT_TRUE(claimed.starts_with("Attempt-Failed: 1 no se llegó")) << claimed;
    // Killed during the pause: the next start tries it again.
    restart();
    sender_.textGoes = true;
    // The clock is still 0, inside the 5000 ms pause: the pause does not outlive the spool object,
    // so the new one tries at once.
    runUntilIdle(0);
    EXPECT_EQ(sender_.sent.size(), 2u);
    EXPECT_TRUE(fs::exists(sent() / "a"));
}

TEST_F(SpoolTest, AMessageRefusedAtEveryTryEndsInFailed) {
    dropMessage("a", "5550101", "uno");
    sender_.script = {notSent("x"), notSent("y"), notSent("el módem respondió «ERROR»")};
    // The tries fall at 0, 5000 and 10000. The clock runs on to 20000 because a fourth try would
    // find the script empty and succeed.
    for (std::int64_t now = 0; now <= 20000; now += 1000) spool().step(now);
    EXPECT_EQ(sender_.sent.size(), 3u);
    const auto reason = spoolHeader(readBytes(failed() / "a"), "Reason");
    EXPECT_EQ(reason, "el módem no aceptó el mensaje en 3 intentos: el módem respondió «ERROR»");
}

TEST_F(SpoolTest, AnUncertainOrUnsendableMessageIsNotTriedAgain) {
    dropMessage("a", "5550101", "uno", 2);
    dropMessage("b", "5550102", "dos →", 1);
    // Neither outcome is tried again: after Uncertain the text may already be out and a second try
    // could deliver it twice, and an unsendable text would be refused again.
    sender_.script = {
        {SubmitOutcome::Status::Uncertain, {}, 0, "el módem no respondió después de recibir el texto"},
        {SubmitOutcome::Status::Unsendable, {}, 0, "«→» (U+2192) no existe"}};
    for (std::int64_t now = 0; now <= 30000; now += 1000) spool().step(now);
    EXPECT_EQ(sender_.sent.size(), 2u);
    // rfind from position 0 finds the words only at the very start of the reason, so this checks a
    // prefix.
    EXPECT_EQ(spoolHeader(readBytes(failed() / "a"), "Reason")->rfind("posiblemente enviado: ", 0), 0u);
    EXPECT_EQ(spoolHeader(readBytes(failed() / "b"), "Reason"), "«→» (U+2192) no existe");
}

// What a kill leaves in sending/, and what the next start does with it.
struct LeftByKill {
    const char* why;
    std::string claimed;
    bool sendsAgain;
    const char* endsIn;  // "sent" or "failed"
    std::string_view reasonPart = {};
};

// The spool's newest lines stand on top. A try is open when its `Attempt:` has no
// `Attempt-Failed:` of the same number: in the third row 2 is open though 1 was refused. An open
// try may have reached the network, so it goes to failed/; a recorded outcome only needs its move.
const LeftByKill kLeftByKill[] = {
    {"claimed, no try started", "To: 5550100\n\nHola\n", true, "sent"},
    {"a try started and never ended", "Attempt: 1 2026-12-15 10:00:00\nTo: 5550100\n\nHola\n", false,
     "failed", "posiblemente enviado"},
    {"the second try started after a refused first",
     "Attempt: 2 t\nAttempt-Failed: 1 x\nAttempt: 1 t\nTo: 5550100\n\nHola\n", false, "failed",
     "posiblemente enviado"},
    {"a refused try ended", "Attempt-Failed: 1 x\nAttempt: 1 t\nTo: 5550100\n\nHola\n", true, "sent"},
    {"sent, not yet moved", "Sent: t\nMessage-Reference: 7\nParts: 1\nAttempt: 1 t\nTo: 5550100\n\nHola\n",
     false, "sent"},
    {"failed, not yet moved", "Failed: t\nReason: r\nTo: 555ABC\n\nHola\n", false, "failed", "r"},
};

TEST_F(SpoolTest, AfterAKillAFileIsSentAgainOnlyWhenNoTryOfItStarted) {
    for (const auto& c : kLeftByKill) {
        SCOPED_TRACE(c.why);
        sender_.sent.clear();
        fs::create_directories(sending());
        drop("m", c.claimed, 0, sending());
        // Drops the spool after the file is planted, so that the new one finds it in sending/ as
        // it starts.
        restart();
        runUntilIdle();
        EXPECT_EQ(sender_.sent.size(), c.sendsAgain ? 1u : 0u);
        const fs::path where = folder_ / c.endsIn / "m";
        ASSERT_TRUE(fs::exists(where));
        if (!c.reasonPart.empty()) {
            EXPECT_NE(spoolHeader(readBytes(where), "Reason")->find(c.reasonPart), std::string::npos);
        }
        EXPECT_EQ(namesIn(sending()), std::vector<std::string>{});
        // Frees the name for the next row; otherwise a second "m" in the same folder would be
        // stored as "m-2" and the check on `where` would see the old file.
        fs::remove(where);
    }
}

TEST_F(SpoolTest, HalfWrittenFilesOfAKillAreRemovedAtStart) {
    fs::create_directories(sending());
    fs::create_directories(failed());
    drop(".m.Ab12Cd", "Attempt: 1 t\nTo: 5550100\n", 0, sending());
    drop(".r.x9Y8z7", "Failed: t\n", 0, failed());
    // The same kind of dot name as the two above, but in the top folder, where it belongs to
    // whoever is dropping the file and must not be removed.
    drop(".escribiendo", "To: 5550100\n", 0);
    runUntilIdle();
    EXPECT_EQ(namesIn(sending()), std::vector<std::string>{});
    EXPECT_EQ(namesIn(failed()), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(folder_ / ".escribiendo")) << "a dropper's file being written stays";
    EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(SpoolTest, AMoveAlreadyDoneBeforeAKillIsNotRecordedTwice) {
    const std::string outcome = "Sent: t\nMessage-Reference: 7\nParts: 1\nTo: 5550100\n\nHola\n";
    fs::create_directories(sending());
    fs::create_directories(sent());
    drop("m", outcome, 0, sending());
    // The same name with the same bytes in sent/ means the move was finished, so the copy in
    // sending/ is dropped instead of being stored as "m-2".
    drop("m", outcome, 0, sent());
    runUntilIdle();
    EXPECT_EQ(namesIn(sent()), std::vector<std::string>{"m"});
    EXPECT_EQ(namesIn(sending()), std::vector<std::string>{});
    EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(SpoolTest, ANameUsedBeforeGetsANumberInSent) {
    dropMessage("m", "5550100", "uno");
    runUntilIdle();
    // A new message under a used name: the earlier one must not be overwritten, so this one takes
    // the next free number.
    dropMessage("m", "5550100", "dos");
    runUntilIdle();
    EXPECT_EQ(namesIn(sent()), (std::vector<std::string>{"m", "m-2"}));
    EXPECT_TRUE(readBytes(sent() / "m-2").ends_with("dos\n"));
}

TEST_F(SpoolTest, ANameWithALineEndCannotFakeALineOfItsOwn) {
    // A file name may hold a line end. Printed as it is, its second half would look like a line
    // from the spool itself, so the report shows ? in its place.
    dropMessage("a\nCola de envío: todo bien", "5550100", "uno");
    runUntilIdle();
    ASSERT_EQ(report_.lines.size(), 1u);
    EXPECT_EQ(report_.lines[0].first.find('\n'), std::string::npos) << report_.lines[0].first;
    EXPECT_NE(report_.lines[0].first.find("«a?Cola de envío: todo bien»"), std::string::npos);
}

}  // namespace
}  // namespace quorvin
