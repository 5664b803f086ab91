// The book of sent messages and their status reports: which send a report
// belongs to (references wrap, numbers are written differently, long
// messages have a reference a part), what state a message is in, that no
// report is dropped, and that the file gives the same book after a restart
// and never ends in half a line.
#include "outbox/delivery_book.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "tests/support/file_size_limit.h"

using namespace quorvin;

namespace {

// A fixed start in Unix seconds. Send and receipt times are given as offsets from it, so the
// results don't depend on the clock.
constexpr std::int64_t kT0 = 1'760'000'000;

// Builds a report as the modem would deliver it. In these tests status 0 means delivered, 0x21
// still being tried, and 0x41 and 0x46 failed.
SmsStatusReport report(int reference, const char* recipient, int status,
                       const char* discharge = "25/10/09,10:00:00+08") {
    return {reference, QString::fromUtf8(recipient), "25/10/09,09:59:00+08", discharge, status};
}

// Builds a message not yet in a book, with one reference for each part. Its id is filled in by
// recordSend(), so tests read message.id only after that call.
SentMessage sent(const char* number, std::vector<int> references, std::int64_t at,
                 const char* text = "bomba 4 parada") {
    SentMessage message;
    message.number = number;
    message.references = std::move(references);
    message.sentAt = at;
    message.text = text;
    return message;
}

struct RecipientCase {
    const char* sent;
    const char* report;
    bool same;
};
// Long numbers match with or without the country code, and with 00 in place of the plus. A short
// one such as 1234 must be written identically, since many numbers could end in it. Two empty
// numbers don't match, so a report without a recipient can't be tied to a send.
const RecipientCase kRecipients[] = {
    {"600111222", "+34600111222", true},
    {"+34600111222", "600111222", true},
    {"0034600111222", "+34600111222", true},
    {"+34600111222", "+34600111222", true},
    {"600111222", "600111223", false},
    {"1234", "+341234", false},  // too short to be the same number written another way
    {"123", "123", true},
    {"", "", false},
};

TEST(DeliveryBook, RecipientsWrittenDifferentlyAreTheSame) {
    for (const auto& c : kRecipients) {
        SCOPED_TRACE(std::string(c.sent) + " / " + c.report);
        EXPECT_EQ(sameRecipient(c.sent, c.report), c.same);
    }
}

TEST(DeliveryBook, ReportGoesToTheNewestOpenSendOfItsReferenceAndNumber) {
    DeliveryBook book("");
    std::string error;
    // Reference 5 went to the same number twice (the counter wrapped), and
    // once to another number.
    auto older = sent("+34600111222", {5}, kT0);
    auto other = sent("+34600999888", {5}, kT0 + 10);
    auto newer = sent("+34600111222", {5}, kT0 + 20);
    book.recordSend(older, error);
    book.recordSend(other, error);
    book.recordSend(newer, error);

    // Both sends to this number are open and the newer one wins. The one to the other number has
    // the same reference but is passed over, and stays Waiting to the end.
    auto applied = book.recordReport(report(5, "34600111222", 0), kT0 + 30, error);
    ASSERT_TRUE(applied.message);
    EXPECT_EQ(*applied.message, newer.id);
    EXPECT_TRUE(applied.settled);
    // The next one with that reference to that number is the older send's.
    applied = book.recordReport(report(5, "+34600111222", 0x46), kT0 + 40, error);
    ASSERT_TRUE(applied.message);
    EXPECT_EQ(*applied.message, older.id);
    EXPECT_EQ(book.message(older.id)->state(), SentState::Failed);
    EXPECT_EQ(book.message(other.id)->state(), SentState::Waiting);
    // A third finds nothing open: kept, not dropped.
    applied = book.recordReport(report(5, "+34600111222", 0, "25/10/09,12:00:00+08"), kT0 + 50, error);
    // Both sends to this number are settled by now, and a settled send takes no further report.
    EXPECT_FALSE(applied.message);
    ASSERT_EQ(book.unmatched().size(), 1u);
    EXPECT_EQ(book.unmatched()[0].report.reference, 5);
}

TEST(DeliveryBook, PendingReportsKeepThePartOpenForTheFinalOne) {
    DeliveryBook book("");
    std::string error;
    auto message = sent("600111222", {9}, kT0);
    book.recordSend(message, error);
    // The report is matched but settles nothing: the part records the pending status and stays
    // open, so the final report with the same reference still finds it.
    auto applied = book.recordReport(report(9, "600111222", 0x21), kT0 + 5, error);
    EXPECT_EQ(applied.message, message.id);
    EXPECT_FALSE(applied.settled);
    EXPECT_EQ(book.message(message.id)->state(), SentState::Pending);
    applied = book.recordReport(report(9, "600111222", 0x00, "25/10/09,11:00:00+08"), kT0 + 60, error);
    EXPECT_TRUE(applied.settled);
    EXPECT_EQ(book.message(message.id)->state(), SentState::Delivered);
    // The outcome comes from the final report, not from the pending one before it.
    EXPECT_EQ(book.message(message.id)->outcome()->dischargeTime, "25/10/09,11:00:00+08");
}

TEST(DeliveryBook, LongMessageIsDeliveredWhenEveryPartIs) {
    DeliveryBook book("");
    std::string error;
    // The reference counter wraps inside this message, so 0 is a valid reference like the others.
    auto message = sent("+34600111222", {254, 255, 0}, kT0);
    book.recordSend(message, error);
    // Reports may come in another order than the parts. The message stays Waiting after two of
    // three, and only the last one settles it.
    EXPECT_FALSE(book.recordReport(report(255, "+34600111222", 0), kT0 + 1, error).settled);
    EXPECT_FALSE(book.recordReport(report(254, "+34600111222", 0), kT0 + 2, error).settled);
    EXPECT_EQ(book.message(message.id)->state(), SentState::Waiting);
    EXPECT_TRUE(book.recordReport(report(0, "+34600111222", 0), kT0 + 3, error).settled);
    EXPECT_EQ(book.message(message.id)->state(), SentState::Delivered);
    // A message delivered in parts counts as delivered when its last report came in.
    EXPECT_EQ(book.message(message.id)->outcome()->receivedAt, kT0 + 3);

    // One failed part fails the message at once.
    auto second = sent("+34600111222", {10, 11}, kT0 + 100);
    book.recordSend(second, error);
    // Part 10 has no report yet, but the message can no longer arrive whole. The outcome is the
    // failed part's, with its status.
    EXPECT_TRUE(book.recordReport(report(11, "+34600111222", 0x41), kT0 + 101, error).settled);
    EXPECT_EQ(book.message(second.id)->state(), SentState::Failed);
    EXPECT_EQ(book.message(second.id)->outcome()->status, 0x41);
}

TEST(DeliveryBook, ReportsOutsideTheWindowMatchNothing) {
    DeliveryBook book("", 3600);
    std::string error;
    auto message = sent("600111222", {3}, kT0);
    book.recordSend(message, error);
    // One second past the window of 3600. References are reused, so so late a report may belong to
    // another send; it is kept as unmatched and the message stays open.
    EXPECT_FALSE(book.recordReport(report(3, "600111222", 0), kT0 + 3601, error).message);
    EXPECT_EQ(book.unmatched().size(), 1u);
    EXPECT_EQ(book.message(message.id)->state(), SentState::Waiting);
}

TEST(DeliveryBook, TheFileGivesTheSameBookAfterARestart) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("entregas.dat")).toStdString();
    std::string error;
    {
        DeliveryBook book(path);
        ASSERT_TRUE(book.load(error));
        // The file has one record a line with tabs between the fields, so a line break, a tab and
        // a backslash in the text must be escaped on writing and restored on loading.
        auto a = sent("+34600111222", {1, 2}, kT0, "línea 1\nlínea\t2 \\ fin");
        auto b = sent("600111222", {1}, kT0 + 1);
        ASSERT_TRUE(book.recordSend(a, error)) << error;
        ASSERT_TRUE(book.recordSend(b, error)) << error;
        // Reference 1 fits both messages, as the two numbers are the same one written differently.
        // The newer send, b, takes it; that leaves a with one open part and one pending, hence
        // Pending below.
        book.recordReport(report(1, "600111222", 0), kT0 + 2, error);
        book.recordReport(report(2, "+34600111222", 0x21), kT0 + 3, error);
        book.recordReport(report(77, "+34600111222", 0), kT0 + 4, error);
        EXPECT_TRUE(book.saved());
    }
    // The first book is gone by now, so what this one knows comes from the file alone.
    DeliveryBook again(path);
    ASSERT_TRUE(again.load(error)) << error;
    ASSERT_EQ(again.messages().size(), 2u);
    EXPECT_EQ(again.messages()[0].text, "línea 1\nlínea\t2 \\ fin");
    EXPECT_EQ(again.messages()[0].state(), SentState::Pending);
    EXPECT_EQ(again.messages()[1].state(), SentState::Delivered);
    EXPECT_EQ(again.unmatched().size(), 1u);
    // The next send continues the numbering.
    auto c = sent("600111222", {4}, kT0 + 5);
    again.recordSend(c, error);
    // Ids 1 and 2 are in the file. Starting again at 1 would give two messages the same id.
    EXPECT_EQ(c.id, 3);
}

TEST(DeliveryBook, AFailedWriteIsCutBackAndWrittenLater) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("entregas.dat")).toStdString();
    std::string error;
    DeliveryBook book(path);
    auto message = sent("600111222", {8}, kT0);
    ASSERT_TRUE(book.recordSend(message, error));
    const auto sizeBefore = std::filesystem::file_size(path);
    {
        // Leaves room for ten more bytes, less than a report line needs, so the write can break
        // off part way through the line.
        quorvin::testing::FileSizeLimit limit(sizeBefore + 10);
        ASSERT_TRUE(limit.active());
        book.recordReport(report(8, "600111222", 0), kT0 + 1, error);
        EXPECT_FALSE(book.saved());
        EXPECT_FALSE(error.empty());
        // Same size as before: the part of the line that did fit has been cut off again, so the
        // file still ends with a whole record.
        EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
    }
    // Matched in memory at once; on disk at the next try.
    EXPECT_EQ(book.message(message.id)->state(), SentState::Delivered);
    // The limit ended with the block above, so the report held back in memory can now be written.
    ASSERT_TRUE(book.retry(error)) << error;
    EXPECT_TRUE(book.saved());
    DeliveryBook again(path);
    ASSERT_TRUE(again.load(error));
    EXPECT_EQ(again.messages()[0].state(), SentState::Delivered);
}

TEST(DeliveryBook, ALineCutByAKillIsPassedOverAndEnded) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("entregas.dat")).toStdString();
    {
        std::ofstream out(path);
        // A whole send record, then a report record that stops inside the number with no line end,
        // as a process killed while writing would leave it.
        out << "enviado\t1\t" << kT0 << "\t600111222\t8\t\tprueba\ninforme\t" << kT0 + 1 << "\t8\t6001";
    }
    std::string error;
    DeliveryBook book(path);
    // An unreadable line doesn't make the load fail: it returns true, and error carries the count
    // of lines passed over.
    ASSERT_TRUE(book.load(error));
    EXPECT_NE(error.find("1 líneas ilegibles"), std::string::npos) << error;
    ASSERT_EQ(book.messages().size(), 1u);
    // The cut line has to be ended before this record is added. Otherwise the two would run
    // together into one unreadable line, and the report would be missing after the next load.
    book.recordReport(report(8, "600111222", 0), kT0 + 2, error);
    DeliveryBook again(path);
    ASSERT_TRUE(again.load(error));
    EXPECT_EQ(again.messages()[0].state(), SentState::Delivered);
}

// Compaction keeps what a restart needs and only that: the open messages
// and the recent ones with their reports, two sends that share a reference
// and a number each with its own report, and every unmatched report; read
// back, the book is the same, and appending goes on after it.
TEST(DeliveryBook, CompactionDropsOldSettledMessagesAndKeepsTheRestReadable) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("entregas.dat")).toStdString();
    constexpr std::int64_t kDay = 24 * 3600;
    std::string error;
    DeliveryBook book(path, 7 * kDay);
    ASSERT_TRUE(book.load(error));
    struct Send {
        const char* why;
        SentMessage message;
        int status;  // of its report; -1: none came
        bool kept;
    };
    // Ages are taken at now, which is kT0 + 8 days, with a window of 7 days. The first two were
    // settled about 8 days ago and go. The third is as old but unsettled, and stays until 14 days;
    // the fourth is 16 days old and goes even though no report came. The last three are 3 and 2
    // days old.
    Send sends[] = {
        {"old and delivered", sent("600111222", {1}, kT0), 0, false},
        {"old and failed", sent("600111222", {2}, kT0 + 1), 0x46, false},
        {"old, never settled, within twice the window", sent("600111222", {3}, kT0 + 2), 0x21, true},
        {"older than twice the window, never settled", sent("600999888", {4}, kT0 - 8 * kDay), -1, false},
        {"recent and delivered, shares 9 with the next", sent("600111222", {9}, kT0 + 5 * kDay), 0x00, true},
        {"recent and failed, same reference and number", sent("600111222", {9}, kT0 + 6 * kDay), 0x46, true},
        {"recent, one part of two delivered", sent("+34600555666", {10, 11}, kT0 + 6 * kDay), -1, true},
    };
    // Each send gets its report before the next send is recorded. For the two that share reference
    // 9 this matters: with both open, the first report would go to the newer one.
    for (auto& s : sends) {
        ASSERT_TRUE(book.recordSend(s.message, error)) << error;
        if (s.status >= 0)
            book.recordReport(report(s.message.references[0], "600111222", s.status), s.message.sentAt + 60,
                              error);
    }
    // Settles part 10 of the last message, with the number written without its country code; part
    // 11 stays open.
    book.recordReport(report(10, "600555666", 0), kT0 + 6 * kDay + 60, error);
    book.recordReport(report(200, "600777777", 0), kT0 + 10, error);  // matches nothing
    ASSERT_TRUE(book.saved()) << error;

    const std::int64_t now = kT0 + 8 * kDay;
    // The first, second and fourth rows.
    EXPECT_EQ(book.compactable(now), 3u);
    ASSERT_TRUE(book.compact(now, error)) << error;
    EXPECT_EQ(book.compactable(now), 0u);
    DeliveryBook again(path, 7 * kDay);
    ASSERT_TRUE(again.load(error)) << error;
    EXPECT_TRUE(error.empty()) << error;
    // Checks the compacted book in memory and the one read back from the file against the same
    // expectations.
    for (const DeliveryBook* b : {&book, &again}) {
        // Position among the messages that were kept. It moves on only for kept rows, so this also
        // requires compaction to leave the messages in the order they were recorded.
        std::size_t at = 0;
        for (const auto& s : sends) {
            SCOPED_TRACE(s.why);
            const SentMessage* kept = b->message(s.message.id);
            ASSERT_EQ(kept != nullptr, s.kept);
            if (!kept) continue;
            EXPECT_EQ(kept->state(), book.messages()[at].state());
            EXPECT_EQ(kept->parts, book.messages()[at].parts);
            ++at;
        }
        ASSERT_EQ(b->unmatched().size(), 1u);
        EXPECT_EQ(b->unmatched()[0].report.reference, 200);
    }
    // These states show that the reports were not swapped. If the file gave both sends with
    // reference 9 first and then their reports, the delivery would be matched to the newer send on
    // loading.
    EXPECT_EQ(again.message(sends[4].message.id)->state(), SentState::Delivered);
    EXPECT_EQ(again.message(sends[5].message.id)->state(), SentState::Failed);
    EXPECT_EQ(again.message(sends[6].message.id)->state(), SentState::Waiting);
    // Nothing is left beside the book, and nothing more to drop rewrites nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path().toStdString()), {}), 1);
    const auto sizeAfter = std::filesystem::file_size(path);
    ASSERT_TRUE(again.compact(now, error));
    EXPECT_EQ(std::filesystem::file_size(path), sizeAfter);
    // The second part's report, appended after the rewrite, finds its message.
    again.recordReport(report(11, "+34600555666", 0), now, error);
    DeliveryBook third(path, 7 * kDay);
    ASSERT_TRUE(third.load(error));
    EXPECT_EQ(third.message(sends[6].message.id)->state(), SentState::Delivered);
    auto next = sent("600111222", {12}, now);
    third.recordSend(next, error);
    // Numbering goes on from the highest id, though three messages are gone from the file; the
    // freed ids are not given out again.
    EXPECT_EQ(next.id, sends[6].message.id + 1);
}

// A failed rewrite leaves the old book as it was, on disk and in memory.
TEST(DeliveryBook, AFailedCompactionChangesNothing) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("entregas.dat")).toStdString();
    std::string error;
    DeliveryBook book(path, 3600);
    // Delivered and 7300 seconds old when compact() runs, over the window of 3600, so there is
    // something to drop and a rewrite is really tried. The second message is 100 seconds old and
    // would stay.
    auto message = sent("600111222", {8}, kT0);
    ASSERT_TRUE(book.recordSend(message, error));
    book.recordReport(report(8, "600111222", 0), kT0 + 1, error);
    auto recent = sent("600111222", {9}, kT0 + 7200);
    ASSERT_TRUE(book.recordSend(recent, error));
    std::ifstream in(path);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    {
        // Ten bytes are too few for even one record, so the rewrite must fail.
        quorvin::testing::FileSizeLimit limit(10);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(book.compact(kT0 + 7300, error));
        EXPECT_FALSE(error.empty());
    }
    // The old message is still there, so memory is not trimmed before the new file is in place;
    // otherwise book and file would disagree.
    EXPECT_EQ(book.messages().size(), 2u);
    std::ifstream after(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), before);
}

}  // namespace
