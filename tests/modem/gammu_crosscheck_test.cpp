// Cross-check of our PDU codec with an independent one, gammu's (Debian's
// python3-gammu, run through tests/modem/gammu_crosscheck.py): random
// messages gammu encodes must decode here to the same sender, stamp, text and
// parts, and messages we encode must decode there to the same.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <random>

#include "codec/gsm_alphabet.h"
#include "codec/sms_deliver.h"
#include "codec/sms_submit_pdu.h"
#include "inbox/concat_assembler.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;

namespace {

constexpr char kPython[] = "/usr/bin/python3";
const QString kScript = QStringLiteral(QUORVIN_TEST_DATA "/../modem/gammu_crosscheck.py");
constexpr int kMessages = 300;

// Runs the script; its output lines as JSON objects.
std::vector<QJsonObject> runScript(const QStringList& args, const QByteArray& input = {}) {
    // A caller must check the number of objects. The checks here are EXPECT, since ASSERT cannot
    // be used in a function that returns a value, so a failed run still returns, with few objects
    // or none.
    QProcess python;
    python.start(kPython, QStringList{kScript} + args);
    EXPECT_TRUE(python.waitForStarted(10000)) << "python3 cannot be started";
    python.write(input);
    // Closing the channel gives the script the end of its input; one that reads to the end would
    // otherwise wait until the timeout below.
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString()
                                    << "\n(python3-gammu is installed by scripts/setup.sh)";
    std::vector<QJsonObject> objects;
    // A newline at the end of the output leaves an empty last piece, which must not count. A line
    // that is not a JSON object becomes an empty object and does count.
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) objects.push_back(QJsonDocument::fromJson(line).object());
    return objects;
}

// A random text from a pool that mixes the 7-bit alphabet, its extension
// table, Spanish letters it lacks, other scripts and characters beyond the
// first plane.
QString randomText(std::mt19937& rng) {
    // Built once, as code points and not UTF-16 units, so an emoji is one entry and is never drawn
    // as half a surrogate pair.
    static const QList<uint> pool = [] {
        QList<uint> p;
        for (const char32_t c :
             QString::fromUtf8("abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789.,:;!?-+()'\"@$_%&*/<=>#\n"
                               "ñÑ¿¡éÉüÜàèìòùÇØøÅåÆæßÄÖ^{}\\[~]|€ΔΩΣáíóúÁÍÓÚâêçãõ→“”łő🔥😀")
                 .toUcs4())
            p.push_back(c);
        return p;
    }();
    // Mostly 7-bit texts, some with one character that needs UCS2.
    const bool wide = rng() % 2 == 0;
    // From 1 to 420 characters, so never an empty text. With SMS limits of 160 characters for a
    // single 7-bit message and 153 for each joined part, 420 plain letters take three parts; in
    // UCS2, at 67 a part, they take seven.
    const int length = 1 + static_cast<int>(rng() % 420);
    QString text;
    for (int i = 0; i < length; ++i) {
        char32_t c = pool[static_cast<qsizetype>(rng() % pool.size())];
        if (!wide) {
            // Draws again until the character fits the 7-bit alphabet; the plain letters in the
            // pool let this end.
            while (!checkGsmText(QString::fromUcs4(&c, 1)).outside.isEmpty())
                c = pool[static_cast<qsizetype>(rng() % pool.size())];
        }
        text += QString::fromUcs4(&c, 1);
    }
    // gammu 1.42 misreads '~' in UCS2 (see gammu_crosscheck.py).
    if (wide) text.replace(QLatin1Char('~'), QLatin1Char('-'));
    return text;
}

// Gives 3 to 11 digits, about half the time after +34. Odd and even counts both come up, which
// matters because a PDU packs two digits into a byte and has to fill up an odd one.
std::string randomNumber(std::mt19937& rng) {
    std::string number = rng() % 2 ? "+34" : "";
    const int digits = 3 + static_cast<int>(rng() % 9);
    for (int i = 0; i < digits; ++i) number += static_cast<char>('0' + rng() % 10);
    return number;
}

TEST(GammuCrossCheck, GammuEncodesWeDecode) {
    const auto messages = runScript({"encode", "20240315", QString::number(kMessages)});
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kMessages));
    int multipart = 0;
    for (const QJsonObject& m : messages) {
        const QString text = m["text"].toString();
        SCOPED_TRACE(text.toStdString());
        const QJsonArray pdus = m["pdus"].toArray();
        // A fresh assembler for each message keeps parts of one from being joined with parts of
        // another that has the same reference.
        ConcatAssembler assembler;  // in memory: no file
        std::optional<JoinedMessage> joined;
        QString single;
        for (const auto& pdu : pdus) {
            const auto read = decodeSmsDeliver(pdu.toString().toStdString());
            ASSERT_TRUE(read) << pdu.toString().toStdString();
            EXPECT_EQ(read->sender, m["sender"].toString());
            EXPECT_EQ(read->stamp, m["stamp"].toString().toStdString());
            // Part details must be there exactly when the message took several PDUs; the choice
            // between joined and single below goes by the PDU count.
            ASSERT_EQ(read->part.has_value(), pdus.size() > 1);
            if (!read->part) {
                single = read->text;
                continue;
            }
            EXPECT_EQ(read->part->total, pdus.size());
            const auto outcome = assembler.add(*read, pdu.toString().toStdString(), 0);
            if (outcome.message) joined = outcome.message;
        }
        if (pdus.size() > 1) {
            ++multipart;
            ASSERT_TRUE(joined);
            EXPECT_EQ(joined->text.toStdString(), text.toStdString());
        } else {
            EXPECT_EQ(single.toStdString(), text.toStdString());
        }
    }
    // Of 300 messages more than 75 must have come in parts, so that the joining above is really
    // exercised.
    EXPECT_GT(multipart, kMessages / 4);
}

TEST(GammuCrossCheck, WeEncodeGammuDecodes) {
    std::mt19937 rng(20240315);
    // What the script must read back. An entry stands for the next `parts` decoded lines, so sent
    // and lines must be filled in the same order.
    struct Sent {
        QString text;
        std::string number;
        std::string stamp;  // empty for a submission
        int parts;
        int reference;
    };
    std::vector<Sent> sent;
    std::vector<std::string> lines;  // the PDUs, in order
    for (int i = 0; i < kMessages; ++i) {
        const QString text = randomText(rng);
        const std::string number = randomNumber(rng);
        const int reference = static_cast<int>(rng() % 256);
        // Our submission...
        const auto pdus = encodeSmsSubmit(number, text, static_cast<std::uint8_t>(reference));
        ASSERT_TRUE(pdus);
        sent.push_back({text, number, "", static_cast<int>(pdus->size()), reference});
        for (const auto& pdu : *pdus) lines.push_back(pdu.hex);
        // ...and the simulated modem's deliveries, which tests rely on.
        const std::string stamp = "24/03/15,10:22:0" + std::to_string(i % 10) + "+00";
        const auto delivered = modemsim::deliverConcatenated(number, stamp, text, reference);
        // The first 17 characters leave out the zone: 24/03/15,10:22:07+00 is expected back as
        // 24/03/15,10:22:07.
        sent.push_back({text, number, stamp.substr(0, 17), static_cast<int>(delivered.size()), reference});
        lines.insert(lines.end(), delivered.begin(), delivered.end());
    }
    QByteArray input;
    for (const auto& line : lines) input += QByteArray::fromStdString(line) + '\n';
    const auto decoded = runScript({"decode"}, input);
    // Indexes lines and decoded alike and is not reset between messages, as the script must answer
    // one object for each PDU, in order.
    std::size_t at = 0;
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.text.toStdString());
        QString text;
        for (int part = 1; part <= s.parts; ++part, ++at) {
            ASSERT_LT(at, decoded.size());
            const QJsonObject& d = decoded[at];
            SCOPED_TRACE(lines[at]);
            EXPECT_EQ(d["sender"].toString().toStdString(), s.number);
            EXPECT_EQ(d["stamp"].toString().toStdString(), s.stamp);
            text += d["text"].toString();
            if (s.parts > 1) {
                EXPECT_EQ(d["ref"].toInt(), s.reference);
                EXPECT_EQ(d["total"].toInt(), s.parts);
                EXPECT_EQ(d["seq"].toInt(), part);
            } else {
                EXPECT_FALSE(d.contains("seq"));
            }
        }
        // Reports the first difference with up to 8 UTF-16 units from each side. If one text is
        // the start of the other, the loop stops at the end of the shorter, whose excerpt is then
        // empty.
        if (text != s.text) {
            qsizetype i = 0;
            while (i < text.size() && i < s.text.size() && text[i] == s.text[i]) ++i;
            ADD_FAILURE() << "texts differ at character " << i << " of " << s.text.size() << ": gammu read '"
                          << text.mid(i, 8).toStdString() << "', we sent '" << s.text.mid(i, 8).toStdString()
                          << "'";
        }
    }
    // Catches a script that answers more objects than the PDUs it was given.
    EXPECT_EQ(at, decoded.size());
}

}  // namespace
