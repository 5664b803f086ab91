// Long messages put together from their parts: any order, duplicates taken
// once, parts kept on disk across a restart or a kill, and a message whose
// parts stop coming handed out with marks after the time limit.
#include "inbox/concat_assembler.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "inbox/received_text.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;

namespace {

// The tests hand the assembler its time with each call, as this value plus an offset, so a time
// limit is reached by arithmetic and not by waiting.
constexpr std::int64_t kT0 = 1'700'000'000;

// Both forms are kept because add() takes both: the decoded fields to join by, and the raw PDU,
// which is what a line of the parts file holds.
struct Part {
    std::string pdu;
    SmsDeliver decoded;
};

// Three parts: the text has accents the 7-bit alphabet lacks, so it goes in
// UCS2, 67 characters a part.
std::vector<Part> partsOf(const std::string& sender, const QString& text, int reference, bool ucs2 = false) {
    std::vector<Part> parts;
    for (const auto& pdu :
         modemsim::deliverConcatenated(sender, "24/03/15,10:22:05+04", text, reference, ucs2)) {
        const auto decoded = decodeSmsDeliver(pdu);
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
        // return. The next line then skips a PDU that did not decode, so an empty optional is not
        // read.
        EXPECT_TRUE(decoded && decoded->part);
        if (!decoded) continue;
        parts.push_back({pdu, *decoded});
    }
    // Callers use indexes 0 to 2 directly, so a text given here has to fill exactly three parts.
    EXPECT_EQ(parts.size(), 3u);
    return parts;
}

// 172 characters, which at 67 a part gives 67 + 67 + 38. Keep a changed text between 135 and 201
// characters, or the count in partsOf fails.
const QString kLong = QString::fromUtf8(
    "Alarma en la estación de bombeo: presión baja en el depósito 2 desde las 10:15. "
    "Se abrió la válvula de alivio y la bomba de reserva no arrancó. Revisar el cuadro eléctrico.");

struct Folder {
    QTemporaryDir dir;
    // Built from dir, so dir must stay declared above it: members are initialised in order of
    // declaration.
    QString path = dir.filePath("rxsms.parts");
    std::string read() const {
        QFile file(path);
        // A marker unlike any file content, so that comparing with "" tells a file that exists and
        // is empty from one that is not there.
        if (!file.open(QIODevice::ReadOnly)) return "<no file>";
        return file.readAll().toStdString();
    }
    void write(const std::string& bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // Counts line ends, not lines: a last line cut before its newline adds nothing, and the marker
    // for an absent file gives 0.
    std::size_t lines() const {
        const std::string bytes = read();
        return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
};

TEST(ConcatAssembler, JoinsPartsInAnyOrder) {
    const auto parts = partsOf("+34600111222", kLong, 0x42);
    ASSERT_EQ(parts.size(), 3u);
    // Each order gets a fresh folder and assembler, so nothing held from one run can complete the
    // next.
    for (const auto& order : std::vector<std::vector<int>>{{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}}) {
        Folder folder;
        ConcatAssembler assembler;
        // The folder is still empty here: a parts file that does not exist yet counts as a
        // successful load.
        ASSERT_TRUE(assembler.load(folder.path));
        std::optional<JoinedMessage> whole;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Part& part = parts[static_cast<std::size_t>(order[i])];
            const auto outcome = assembler.add(part.decoded, part.pdu, kT0 + static_cast<int>(i));
            if (i + 1 < order.size()) {
                EXPECT_EQ(outcome.taken, ConcatAssembler::Taken::Kept);
                EXPECT_EQ(folder.lines(), i + 1) << "each waiting part is on disk";
            } else {
                // Fatal, unlike the checks above, because the message read next is there only when
                // the set is whole.
                ASSERT_EQ(outcome.taken, ConcatAssembler::Taken::Whole);
                whole = outcome.message;
            }
        }
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->text, kLong);
        EXPECT_EQ(whole->sender, "+34600111222");
        EXPECT_EQ(whole->stamp, "24/03/15,10:22:05+04");
        EXPECT_EQ(whole->missing, 0);
        // The message was already handed out by add(); release() is the caller's word that it is
        // done with it. After that the file is still there but empty, and nothing waits.
        EXPECT_TRUE(assembler.release(whole->key));
        EXPECT_EQ(folder.read(), "");
        EXPECT_EQ(assembler.waitingMessages(), 0u);
    }
}

TEST(ConcatAssembler, TakesADuplicateOnce) {
    Folder folder;
    const auto parts = partsOf("+34600111222", kLong, 7);
    ConcatAssembler assembler;
    assembler.load(folder.path);
    EXPECT_EQ(assembler.add(parts[0].decoded, parts[0].pdu, kT0).taken, ConcatAssembler::Taken::Kept);
    const std::string before = folder.read();
    // The repeat comes 5 later than the first, yet the file must stay byte for byte the same: no
    // second line, and no new time on the old one.
    EXPECT_EQ(assembler.add(parts[0].decoded, parts[0].pdu, kT0 + 5).taken,
              ConcatAssembler::Taken::Duplicate);
    EXPECT_EQ(folder.read(), before);
    EXPECT_EQ(assembler.add(parts[1].decoded, parts[1].pdu, kT0).taken, ConcatAssembler::Taken::Kept);
    const auto last = assembler.add(parts[2].decoded, parts[2].pdu, kT0);
    ASSERT_TRUE(last.message);
    EXPECT_EQ(last.message->text, kLong);
}

TEST(ConcatAssembler, KeepsSendersAndReferencesApart) {
    Folder folder;
    const auto a = partsOf("+34600111222", kLong, 9);
    const auto b = partsOf("+34600333444", kLong, 9);   // same reference, other sender
    const auto c = partsOf("+34600111222", kLong, 10);  // same sender, other reference
    ConcatAssembler assembler;
    assembler.load(folder.path);
    for (const auto* set : {&a, &b, &c})
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(assembler.add((*set)[i].decoded, (*set)[i].pdu, kT0).taken,
                      ConcatAssembler::Taken::Kept);
    // Six parts were added, two from each set, and they make three messages: sender and reference
    // both count in telling sets apart.
    EXPECT_EQ(assembler.waitingMessages(), 3u);
    const auto whole = assembler.add(b[2].decoded, b[2].pdu, kT0);
    ASSERT_TRUE(whole.message);
    // The three sets carry the same text, so it is the sender that shows the completed message is
    // b's.
    EXPECT_EQ(whole.message->sender, "+34600333444");
    EXPECT_EQ(whole.message->text, kLong);
}

// The program stops (or is killed) while parts wait: a new start reads them
// back and the message comes out whole when its last part comes.
TEST(ConcatAssembler, WaitingPartsSurviveARestart) {
    Folder folder;
    const auto parts = partsOf("Ayto Teruel", kLong, 200, true);
    {
        // This scope ends the first assembler before the second one loads. No release or closing
        // call is made, so the file is all that passes between them.
        ConcatAssembler first;
        first.load(folder.path);
        first.add(parts[2].decoded, parts[2].pdu, kT0);
        first.add(parts[0].decoded, parts[0].pdu, kT0 + 60);
    }
    ConcatAssembler second;
    ASSERT_TRUE(second.load(folder.path));
    EXPECT_EQ(second.waitingMessages(), 1u);
    // The assembler that took this part is gone, so recognising it again rests on what load() read
    // back from the file.
    EXPECT_EQ(second.add(parts[0].decoded, parts[0].pdu, kT0 + 90).taken, ConcatAssembler::Taken::Duplicate);
    const auto whole = second.add(parts[1].decoded, parts[1].pdu, kT0 + 120);
    ASSERT_TRUE(whole.message);
    EXPECT_EQ(whole.message->text, kLong);
    EXPECT_EQ(whole.message->sender, "Ayto Teruel");
}

TEST(ConcatAssembler, ALineCutByAKillIsDroppedAndTheRestKept) {
    Folder folder;
    const auto parts = partsOf("+34600111222", kLong, 3);
    // The form of a stored line: arrival time, one space, the PDU in hex, a newline.
    const std::string good = std::to_string(kT0) + " " + parts[0].pdu + "\n";
    // Three lines, one good: a whole part, a line with no time or PDU, and a PDU stopped after 40
    // digits with no newline, as a kill in mid-write leaves it.
    folder.write(good + "junk line\n" + std::to_string(kT0) + " " + parts[1].pdu.substr(0, 40));
    ConcatAssembler assembler;
    ASSERT_TRUE(assembler.load(folder.path));
    EXPECT_EQ(assembler.waitingMessages(), 1u);
    // load() itself has rewritten the file, before any add(). Were the cut line left without its
    // newline, an appended part would run on from it and both would be unreadable.
    EXPECT_EQ(folder.read(), good) << "the cut line is gone, so the next part starts a line";
    EXPECT_EQ(assembler.add(parts[1].decoded, parts[1].pdu, kT0).taken, ConcatAssembler::Taken::Kept);
    EXPECT_EQ(folder.lines(), 2u);
}

TEST(ConcatAssembler, OverdueMessageComesWithMarks) {
    Folder folder;
    const auto parts = partsOf("+34600111222", kLong, 5);
    // The limit counts from the first part to arrive. The second one at +1000 does not extend it:
    // the message is due at +3600, when that part has waited just 2600.
    ConcatAssembler assembler(3600);
    assembler.load(folder.path);
    assembler.add(parts[0].decoded, parts[0].pdu, kT0);
    assembler.add(parts[2].decoded, parts[2].pdu, kT0 + 1000);
    // The bound is inclusive: at 3599 nothing is due, at 3600 the message is.
    EXPECT_TRUE(assembler.overdue(kT0 + 3599).empty());
    const auto late = assembler.overdue(kT0 + 3600);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].missing, 1);
    // The mark stands where the missing part's text would be, between parts 1 and 3. Its numbers
    // count from 1, while the indexes here count from 0.
    EXPECT_EQ(late[0].text, parts[0].decoded.text + missingPartMark(2, 3) + parts[2].decoded.text);
    EXPECT_EQ(missingPartMark(2, 3), "[falta la parte 2 de 3]");
    EXPECT_TRUE(assembler.release(late[0].key));
    EXPECT_TRUE(assembler.overdue(kT0 + 99999).empty());
    // A fresh load checks that release() also took the parts off the disk; otherwise a restart
    // would bring back a message already handed out.
    ConcatAssembler reloaded(3600);
    reloaded.load(folder.path);
    EXPECT_EQ(reloaded.waitingMessages(), 0u);
}

TEST(ReceivedText, LogBodyAsTextModeCapturesIt) {
    struct Case {
        const char* why;
        QString text;
        SmsCoding coding;
        // Windows-1252 bytes, not UTF-8: the euro sign is the single byte 0x80.
        std::string want;
    };
    // In the line-end case, LF, CR and CR LF each end a line, so "A\nB\r\rC\r\n\r\nD\n" has the
    // lines A, B, C and D with empty ones between. The empty ones go, and no CR LF follows D.
    const Case cases[] = {
        {"plain", "ESTADO OK", SmsCoding::Gsm7, "ESTADO OK"},
        {"Windows-1252 letters as bytes", QString::fromUtf8("presión ¿ñ?"), SmsCoding::Ucs2,
         "presi\xF3n \xBF\xF1?"},
        {"euro sign is in Windows-1252", QString::fromUtf8("5€"), SmsCoding::Gsm7, "5\x80"},
        {"a character it lacks keeps its code point", QString::fromUtf8("Valor → 5"), SmsCoding::Ucs2,
         "Valor <U+2192> 5"},
        {"beyond the first plane, whole", QString::fromUtf8("🔥"), SmsCoding::Ucs2, "<U+1F525>"},
        {"Greek of the 7-bit alphabet", QString::fromUtf8("ΔΩ"), SmsCoding::Gsm7, "<U+0394><U+03A9>"},
        {"line ends become CR LF, empty lines go", "A\nB\r\rC\r\n\r\nD\n", SmsCoding::Gsm7,
         "A\r\nB\r\nC\r\nD"},
        {"8-bit data marked", "0A0B", SmsCoding::EightBit, "[datos de 8 bits] 0A0B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(logBodyOf(c.text, c.coding), c.want);
    }
}

}  // namespace

// A device that uses one reference for two messages: a part whose number is
// held already with other text starts another message, and each message is
// joined from its own parts, the nearest in time, whatever the order.
TEST(ConcatAssembler, ReusedReferenceNeverDropsOrMixesParts) {
    const QString other = QString::fromUtf8(
        "Segunda alarma: el sensor de nivel del depósito 3 no responde desde las 11:40 y el "
        "operador de guardia no confirmó el aviso. Se repite cada diez minutos hasta respuesta.");
    const auto a = partsOf("+34600111222", kLong, 0x42);
    // Built by hand because partsOf stamps its parts 10:22:05, and these need a time of their own,
    // 11:40:00.
    std::vector<Part> b;
    for (const auto& pdu :
         modemsim::deliverConcatenated("+34600111222", "24/03/15,11:40:00+04", other, 0x42, false)) {
        const auto decoded = decodeSmsDeliver(pdu);
        ASSERT_TRUE(decoded && decoded->part);
        b.push_back({pdu, *decoded});
    }
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    Folder folder;
    ConcatAssembler assembler;
    ASSERT_TRUE(assembler.load(folder.path));
    // a[0] opens one set; b[0] is also part 1 but has other text, so it opens a second. b[1] and
    // a[1] could each fit both and go by their stamps. b[2] then completes the second message
    // before a[2] completes the first, hence the expected order below.
    const std::vector<const Part*> order = {&a[0], &b[0], &b[1], &a[1], &b[2], &a[2]};
    std::vector<QString> joined;
    for (const Part* part : order) {
        // Every part arrives at the same time, so only the stamps inside the PDUs can tell which
        // set is nearest.
        const auto outcome = assembler.add(part->decoded, part->pdu, kT0);
        EXPECT_NE(outcome.taken, ConcatAssembler::Taken::Duplicate);
        if (outcome.message) {
            joined.push_back(outcome.message->text);
            EXPECT_TRUE(assembler.release(outcome.message->key));
        }
    }
    EXPECT_EQ(joined, (std::vector<QString>{other, kLong}));
    // The very same part listed again is a duplicate, not another message.
    EXPECT_EQ(assembler.add(a[0].decoded, a[0].pdu, kT0).taken, ConcatAssembler::Taken::Kept);
    // The add before this one was Kept although a[0] had been taken earlier, because release() had
    // forgotten that message.
    EXPECT_EQ(assembler.add(a[0].decoded, a[0].pdu, kT0).taken, ConcatAssembler::Taken::Duplicate);
}
