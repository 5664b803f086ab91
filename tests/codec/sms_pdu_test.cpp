// The PDU codec: received PDUs recorded from live networks and built after the
// standards (tests/data/pdu, format in its README) decode to the sender, stamp,
// text and part a text-mode modem would show; texts we send encode to PDUs
// that our decoder and the standards' limits agree with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "codec/pdu_fields.h"
#include "codec/sms_deliver.h"
#include "codec/sms_submit_pdu.h"

using namespace quorvin;

namespace {

// One record of the data files. An empty want means that the decoder must refuse the PDU.
struct PduCase {
    std::string where;  // file and line, for the failure message
    std::string pdu;
    std::optional<SmsDeliver> want;
};

// A field takes one line in the data files, so line ends inside a message text are written as \r
// and \n. Any other escaped character stands for itself, and a lone backslash at the very end is
// kept.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // The escaped character is consumed here, so two backslashes followed by "n" give a
        // backslash and the letter, not a line break.
        const char c = text[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

// Collects the records of each .txt file in the folder. A "pdu" line opens a record, the lines
// after it fill in what is wanted, and a blank line, the next "pdu" or the end of the file closes
// it.
std::vector<PduCase> readCases() {
    std::vector<PduCase> cases;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVIN_TEST_DATA "/pdu")) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        std::optional<PduCase> current;
        // Stores the open record, if there is one. Since it then clears current, several blank
        // lines in a row add nothing.
        auto finish = [&] {
            if (current) cases.push_back(*current);
            current.reset();
        };
        while (std::getline(in, line)) {
            ++number;
            if (line.empty()) {
                finish();
                continue;
            }
            // A comment line is skipped without closing the record, but it was already counted, so
            // the reported line numbers match the file.
            if (line.starts_with('#')) continue;
            const auto blank = line.find(' ');
            // A key may stand alone, as "invalid" does: find then gives npos, substr takes the
            // whole line as the key, and the value is empty.
            const std::string key = line.substr(0, blank);
            const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
            if (key == "pdu") {
                finish();
                // The record starts from a default SmsDeliver, so a field that the file leaves out
                // is still checked, against its default. Without a "concat" line, for instance,
                // the message must carry no part.
                current = PduCase{entry.path().filename().string() + ":" + std::to_string(number), value,
                                  SmsDeliver{}};
                continue;
            }
            if (!current) {
                ADD_FAILURE() << entry.path() << ":" << number << ": field before any pdu";
                continue;
            }
            SmsDeliver& want = *current->want;
            if (key == "invalid") {
                // From here on the record expects a refusal instead of a decoded message.
                current->want.reset();
            } else if (key == "sender") {
                want.sender = QString::fromStdString(value);
            } else if (key == "stamp") {
                want.stamp = value;
            } else if (key == "coding") {
                want.coding = value == "ucs2"   ? SmsCoding::Ucs2
                              : value == "8bit" ? SmsCoding::EightBit
                                                : SmsCoding::Gsm7;
            } else if (key == "concat") {
                ConcatPart part;
                // The numbers stand in the order reference, total, sequence: "42 2 1" is the first
                // of two parts with reference 42.
                std::istringstream(value) >> part.reference >> part.total >> part.sequence;
                want.part = part;
            } else if (key == "declared") {
                LengthMismatch mismatch;
                std::istringstream(value) >> mismatch.declared >> mismatch.found;
                want.lengthMismatch = mismatch;
            } else if (key == "text") {
                want.text = QString::fromStdString(unescape(value));
            } else {
                ADD_FAILURE() << entry.path() << ":" << number << ": unknown field " << key;
            }
        }
        finish();
    }
    return cases;
}

TEST(SmsDeliver, DecodesRecordedPdusAsTextModeShowsThem) {
    const auto cases = readCases();
    // An empty or misplaced data folder would let the loop below pass without checking anything,
    // so a minimum is required.
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const auto got = decodeSmsDeliver(c.pdu);
        // Both must hold a message or both must be empty. Once that is settled, testing got alone
        // is enough before reading either.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->sender.toStdString(), c.want->sender.toStdString());
        EXPECT_EQ(got->stamp, c.want->stamp);
        EXPECT_EQ(got->text.toStdString(), c.want->text.toStdString());
        EXPECT_EQ(got->coding, c.want->coding);
        EXPECT_EQ(got->part, c.want->part);
        EXPECT_EQ(got->lengthMismatch, c.want->lengthMismatch);
        // Lower case and the blanks a listing line may carry change nothing.
        EXPECT_EQ(decodeSmsDeliver(" " + QString::fromStdString(c.pdu).toLower().toStdString() + " \r"), got);
    }
}

// Every prefix of a valid PDU is cut short somewhere: none may be read as a
// message with less text, and none may crash.
TEST(SmsDeliver, RefusesEveryTruncation) {
    const std::string pdu =
        "07914306073011F0000B914306101122F20008423051012250402C004E006900760065006C002000620061006A006F0020"
        "D83DDD25002000640065007000F3007300690074006F";
    // The whole PDU has to decode first, or the refusals below would say nothing about the
    // cutting.
    ASSERT_TRUE(decodeSmsDeliver(pdu));
    // The length grows by one hex digit at a time, so the cuts also fall in the middle of an
    // octet, and the first one is the empty string.
    for (std::size_t length = 0; length < pdu.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(decodeSmsDeliver(pdu.substr(0, length)));
    }
}

struct StampCase {
    const char* why;
    std::uint8_t octets[7];
    const char* want;
};
// Each octet holds two digits, the low half first: 0x42 reads 24, 0x30 reads 03. The last octet is
// the zone in quarters of an hour, so 0x40 is +04, one hour. In 0x0A the low half is 8 + 2, the
// sign and a tens digit of 2, which gives -20. A half above 9 is printed as its hex digit: 0x5A
// becomes "A5".
const StampCase kStampCases[] = {
    {"zone zero", {0x42, 0x30, 0x51, 0x01, 0x22, 0x50, 0x00}, "24/03/15,10:22:05+00"},
    {"one hour east", {0x42, 0x30, 0x51, 0x01, 0x22, 0x50, 0x40}, "24/03/15,10:22:05+04"},
    {"five hours west: sign bit in the tens",
     {0x11, 0x20, 0x82, 0x11, 0x05, 0x05, 0x0A},
     "11/02/28,11:50:50-20"},
    {"zone of 16 quarters", {0x11, 0x30, 0x92, 0x91, 0x02, 0x40, 0x61}, "11/03/29,19:20:04+16"},
    {"a digit out of range shows, not vanishes",
     {0x42, 0x30, 0x51, 0x01, 0x22, 0x5A, 0x00},
     "24/03/15,10:22:A5+00"},
};

TEST(SmsDeliver, StampAsTextModePrintsIt) {
    for (const auto& c : kStampCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(formatServiceCentreStamp(c.octets), c.want);
    }
}

TEST(GsmSeptets, PackAndUnpackAtEveryFill) {
    const std::vector<std::uint8_t> septets = {0x7F, 0x00, 0x55, 0x2A, 0x1B, 0x65, 0x01, 0x40, 0x3F};
    // The fill is the number of padding bits before the first septet, which a header needs so that
    // the text starts on a septet boundary. Seven bits would be a whole septet, so 0 to 6 covers
    // every case.
    for (int fill = 0; fill < 7; ++fill) {
        SCOPED_TRACE(fill);
        const Octets packed = packSeptets(septets, fill);
        // Rounds the bits up to whole octets. The nine septets are 63 bits, so fills 0 and 1 take
        // 8 octets and the larger ones take 9.
        EXPECT_EQ(packed.size(), (fill + septets.size() * 7 + 7) / 8);
        EXPECT_EQ(unpackSeptets(packed, fill, septets.size()), septets);
        // Asking for just one septet more could succeed: at fill 2, 2 + 70 bits exactly fill the 9
        // octets. Two more never fit, so unpacking must refuse.
        EXPECT_FALSE(unpackSeptets(packed, fill, septets.size() + 2));
    }
}

TEST(GsmSeptets, ShiftTables) {
    // Four pairs of an escape and a septet. The euro sign comes out the same with and without the
    // Spanish table, while the other three differ.
    const std::uint8_t spanish[] = {0x1B, 0x41, 0x1B, 0x61, 0x1B, 0x65, 0x1B, 0x09};
    EXPECT_EQ(decodeGsmSeptets(spanish, kSpanishLanguage), QString::fromUtf8("Áá€ç"));
    // Without the announcement the same septets are the extension table's,
    // and a septet that table lacks shows as the default alphabet's.
    EXPECT_EQ(decodeGsmSeptets(spanish), QString::fromUtf8("Aa€Ç"));
    // An escape with nothing after it shows as a blank.
    const std::uint8_t escapeAtEnd[] = {0x41, 0x1B};
    EXPECT_EQ(decodeGsmSeptets(escapeAtEnd), "A ");
    // Two escapes together give a single blank, and the septet after them is read from the default
    // alphabet again.
    const std::uint8_t escapeEscape[] = {0x1B, 0x1B, 0x41};
    EXPECT_EQ(decodeGsmSeptets(escapeEscape), " A");
    // Every default-alphabet character round-trips.
    std::vector<std::uint8_t> all;
    // The escape is left out because it only introduces another character, so it would not come
    // back as itself.
    for (std::uint8_t s = 0; s < 128; ++s)
        if (s != kGsmEscape) all.push_back(s);
    EXPECT_EQ(encodeGsmSeptets(decodeGsmSeptets(all)), all);
    // The "ó" has no septet, and encoding must then fail as a whole rather than drop or replace
    // the letter.
    EXPECT_FALSE(encodeGsmSeptets(QString::fromUtf8("canción")));
}

// What each submitted PDU must hold, read back by our own decoder after
// turning it into a deliver: same text, same parts.
QString joinedTextOf(const std::vector<SubmitPdu>& pdus, std::vector<ConcatPart>* parts = nullptr) {
    QString text;
    for (const auto& pdu : pdus) {
        // "00" (no service centre), then first octet SUBMIT -> DELIVER, drop
        // the message reference, add a stamp after the coding scheme.
        const auto octets = octetsFromHex(pdu.hex);
        EXPECT_TRUE(octets);
        if (!octets) return {};
        // tpduLength leaves out the service-centre field, which is the single octet "00" here.
        EXPECT_EQ(static_cast<int>(octets->size()) - 1, pdu.tpduLength);
        // Only bit 0x40 of the first octet survives. It announces the user data header, without
        // which the part numbers would be read as text; the cleared low bits make it a deliver.
        Octets deliver{0x00, static_cast<std::uint8_t>((*octets)[1] & 0x40)};
        // Octet 3 counts the digits of the number, which are packed two to an octet after a length
        // and a type octet. For 11 digits that makes 2 + 6 = 8 octets.
        const std::size_t addressOctets = 2 + ((*octets)[3] + 1u) / 2;
        // Copies the address and the two octets after it, the protocol identifier and the coding
        // scheme.
        deliver.insert(deliver.end(), octets->begin() + 3, octets->begin() + 3 + addressOctets + 2);
        const Octets stamp(7, 0);
        deliver.insert(deliver.end(), stamp.begin(), stamp.end());
        // The rest starts at the user data length. This holds only while submissions carry no
        // validity period, which would sit in between.
        deliver.insert(deliver.end(), octets->begin() + 3 + addressOctets + 2, octets->end());
        const auto read = decodeSmsDeliver(hexFromOctets(deliver));
        EXPECT_TRUE(read);
        if (!read) return {};
        // The number is fixed here, so the PDUs passed in must be addressed to it.
        EXPECT_EQ(read->sender, "+34600111222");
        text += read->text;
        if (parts && read->part) parts->push_back(*read->part);
    }
    return text;
}

// A text with the coding and the number of parts that it must lead to.
struct SubmitCase {
    const char* why;
    QString text;
    SmsCoding coding;
    int parts;
};

// One message holds 160 septets or 70 UCS2 units; in a longer text the header leaves 153 or 67 per
// part. After 150 letters and one "€" a part has 152 septets, so the next escape, though it would
// fit as the 153rd, moves on with its character. Likewise 66 letters leave one unit free, too
// little for a surrogate pair.
std::vector<SubmitCase> submitCases() {
    return {
        {"plain", "SALIDA1 ON", SmsCoding::Gsm7, 1},
        {"empty", "", SmsCoding::Gsm7, 1},
        {"160 septets in one", QString(160, 'a'), SmsCoding::Gsm7, 1},
        {"161 in two", QString(161, 'a'), SmsCoding::Gsm7, 2},
        {"extension characters count two", QString(80, QChar(0x20AC)), SmsCoding::Gsm7, 1},
        {"... and one more needs two parts", QString(80, QChar(0x20AC)) + "a", SmsCoding::Gsm7, 2},
        {"an escape is never split from its character", QString(150, 'a') + QString(6, QChar(0x20AC)),
         SmsCoding::Gsm7, 2},
        {"accent the alphabet lacks: UCS2", QString::fromUtf8("Válvula abierta"), SmsCoding::Ucs2, 1},
        {"arrow: UCS2", QString::fromUtf8("Valor → 5"), SmsCoding::Ucs2, 1},
        {"70 UCS2 units in one", QString(70, QChar(0x00ED)), SmsCoding::Ucs2, 1},
        {"71 in two", QString(71, QChar(0x00ED)), SmsCoding::Ucs2, 2},
        {"a surrogate pair is never split", QString(66, QChar(0x00ED)) + QString::fromUtf8("🔥🔥🔥"),
         SmsCoding::Ucs2, 2},
        {"three parts", QString(153 * 2 + 1, 'b'), SmsCoding::Gsm7, 3},
    };
}

TEST(SmsSubmit, ChoosesCodingAndPartsAndReadsBack) {
    for (const auto& c : submitCases()) {
        SCOPED_TRACE(c.why);
        // The plan and the encoder are checked against the same case, so what is foretold about a
        // text matches what is then sent.
        const SubmitPlan plan = planSubmit(c.text);
        EXPECT_EQ(plan.coding, c.coding);
        EXPECT_EQ(plan.parts, c.parts);
        const auto pdus = encodeSmsSubmit("+34600111222", c.text, 0x2A);
        ASSERT_TRUE(pdus);
        ASSERT_EQ(static_cast<int>(pdus->size()), c.parts);
        std::vector<ConcatPart> parts;
        EXPECT_EQ(joinedTextOf(*pdus, &parts), c.text);
        // A text that fits one message must go without a concatenation header.
        if (c.parts == 1) {
            EXPECT_TRUE(parts.empty());
        } else {
            ASSERT_EQ(static_cast<int>(parts.size()), c.parts);
            // All parts share the reference given to the encoder, and their sequence numbers start
            // at 1, not 0.
            for (int i = 0; i < c.parts; ++i) EXPECT_EQ(parts[i], (ConcatPart{0x2A, c.parts, i + 1}));
        }
        // The user data of one PDU may take 140 octets. With this 11-digit number 13 octets come
        // before it, so the allowance of 14 covers them.
        for (const auto& pdu : *pdus) EXPECT_LE(pdu.tpduLength, 7 + 7 + 140);
    }
}

TEST(SmsSubmit, KnownPdus) {
    // The classic example of "SMS and the PDU format" (dreamfabric): "hellohello"
    // to a national number, without a validity period.
    const auto hello = encodeSmsSubmit("46708251358", "hellohello", 0);
    ASSERT_TRUE(hello && hello->size() == 1);
    // After the empty service centre, 0x81 marks a number without a plus, where the next PDU has
    // 0x91. The length 22 is 13 octets up to the text length plus 9 for ten packed septets.
    EXPECT_EQ(hello->front().hex, "0001000B816407281553F800000AE8329BFD4697D9EC37");
    EXPECT_EQ(hello->front().tpduLength, 22);
    const auto accent = encodeSmsSubmit("+34600111222", QString::fromUtf8("á"), 0);
    ASSERT_TRUE(accent && accent->size() == 1);
    // The coding scheme is now 08 and the text length counts octets: 02 for the single unit 00E1.
    // That gives 13 + 2 = 15.
    EXPECT_EQ(accent->front().hex, "0001000B914306101122F200080200E1");
    EXPECT_EQ(accent->front().tpduLength, 15);
}

TEST(SmsSubmit, RefusesWhatCannotBeWritten) {
    // Separators are refused, not stripped, and so are a plus without digits and a number of 21
    // digits.
    for (const char* number :
         {"", "+", "600 111 222", "600-111", "abc", "+34600111222x", "123456789012345678901"}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(encodeSmsSubmit(number, "hola", 1));
    }
    // Star and hash have digit codes of their own in an address, so service numbers like this one
    // can be written.
    EXPECT_TRUE(encodeSmsSubmit("*111#", "hola", 1));
    // The number of parts is held in one octet, so 255 parts of 153 septets are the limit, and one
    // letter more would need a 256th.
    EXPECT_FALSE(encodeSmsSubmit("600111222", QString(153 * 255 + 1, 'a'), 1));
    EXPECT_TRUE(encodeSmsSubmit("600111222", QString(153 * 255, 'a'), 1));
}

}  // namespace
