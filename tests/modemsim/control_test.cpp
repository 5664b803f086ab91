// Telling a running simulated modem to receive a message: the request, the
// control socket, and the program's command line.
#include "tools/modemsim/control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "codec/sms_deliver.h"
#include "codec/sms_submit_pdu.h"
#include "tools/modemsim/sim_modem.h"
#include "tools/modemsim/submission_report.h"

using namespace modemsim;

namespace {

// Each row gives a raw request and what parsing must make of it. The first line names the command,
// the second is the sender, and everything after the second line feed is the text, so a text may
// hold line breaks of its own. "SMS\n+1\n" is therefore a delivery with an empty text, while
// "SMS\n+1" lacks the line feed that would begin one. In "SMS\n+1\r\nX" the carriage return stays
// in the sender, which is why that row is refused.
TEST(ModemSimControl, Requests) {
    const struct {
        const char* why;
        std::string request;
        // nullopt marks a request that must be refused.
        std::optional<Delivery> delivery;
    } cases[] = {
        {"a message", "SMS\n+5491155550100\nALARMA PUERTA", Delivery{"+5491155550100", "ALARMA PUERTA"}},
        {"two lines", "SMS\nCENTRAL\nUNO\r\nDOS", Delivery{"CENTRAL", "UNO\r\nDOS"}},
        {"empty text", "SMS\n+1\n", Delivery{"+1", ""}},
        {"as the client writes it", deliveryRequest({"+1", "X"}), Delivery{"+1", "X"}},
        {"a text in UCS2", "SMS-UCS2\nCENTRAL\nV\xE2\x86\x92", Delivery{"CENTRAL", "V\xE2\x86\x92", true}},
        {"so written", deliveryRequest({"+1", "\xF0\x9F\x94\xA5", true}),
         Delivery{"+1", "\xF0\x9F\x94\xA5", true}},
        {"no sender", "SMS\n\nX", std::nullopt},
        {"a quote in the sender", "SMS\n+1\"\nX", std::nullopt},
        {"a control byte in the sender", "SMS\n+1\r\nX", std::nullopt},
        {"no text line", "SMS\n+1", std::nullopt},
        {"another command", "RING\n+1\nX", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(parseDeliveryRequest(c.request, &error), c.delivery) << c.why;
        // The error text must be filled exactly when the request is refused, so a caller may go by
        // either.
        EXPECT_EQ(error.empty(), c.delivery.has_value()) << c.why;
    }
}

// Gives each test a directory of its own, removed with the fixture, so socket names such as
// modem.ctl cannot clash between tests or runs.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const char* name) const { return dir_.filePath(name).toStdString(); }
    QTemporaryDir dir_;
};

// A text beyond Windows-1252 arrives as the network hands it over: UCS2, in
// parts when it does not fit one message, a surrogate pair never split.
TEST(ModemSimUnicode, TextArrivesInUcs2PartsEachAnnounced) {
    // A lone UCS2 message holds 70 UTF-16 units, a part of a longer one 67, as its header takes
    // six of the 140 octets. In the third row 66 arrows, a surrogate pair and five letters make 73
    // units. A cut at 67 would fall inside the pair, so the first part stops at 66 and the second
    // carries 7. The 140 arrows split into 67, 67 and 6.
    const struct {
        const char* why;
        QString text;
        std::size_t parts;
    } cases[] = {
        {"one message", QString::fromUtf8("V\xC3\xA1lvula \xE2\x86\x92 abierta \xF0\x9F\x94\xA5"), 1},
        {"70 characters fit one", QString(70, QChar(0x2192)), 1},
        {"a pair across the cut goes whole to the second part",
         QString(66, QChar(0x2192)) + QString::fromUtf8("\xF0\x9F\x94\xA5") + "xxxxx", 2},
        {"three parts", QString(140, QChar(0x2192)), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SimModem modem;
        EXPECT_GT(modem.receiveUnicodeMessage("+34600111222", "26/12/15,08:12:40-12", c.text), 0);
        const auto messages = modem.messages();
        ASSERT_EQ(messages.size(), c.parts);
        // Text mode shows UCS2 as hex (3GPP TS 27.005), a part's header first.
        QString joined;
        for (const auto& message : messages) {
            EXPECT_EQ(message.status, "REC UNREAD");
            QByteArray octets = QByteArray::fromHex(QByteArray::fromStdString(message.body));
            // The first octet counts the header octets after it, so one more than its value is
            // removed. The cast keeps a value above 127 from turning negative. A lone message has
            // no header and would lose text here.
            if (c.parts > 1) octets.remove(0, 1 + static_cast<unsigned char>(octets[0]));
            QString part;
            // UCS2 puts the high octet first: 0x21 and 0x92 make U+2192. The casts stop octets
            // from 0x80 up from being sign-extended into the other half.
            for (qsizetype k = 0; k + 1 < octets.size(); k += 2)
                part += QChar(static_cast<char16_t>((static_cast<unsigned char>(octets[k]) << 8) |
                                                    static_cast<unsigned char>(octets[k + 1])));
            EXPECT_LE(part.size(), c.parts > 1 ? 67 : 70);
            // A part ending in a high surrogate would mean that its pair was cut.
            EXPECT_FALSE(part.back().isHighSurrogate());
            joined += part;
        }
        // Joining in list order also requires the parts to be stored in their sequence.
        EXPECT_EQ(joined, c.text);
    }
}

TEST_F(ControlServerTest, ADeliveryReachesTheModemAndIsAnswered) {
    SimModem modem;
    const std::string socket = path("modem.ctl");
    {
        // The handler holds the modem by reference, so the modem is declared outside this block
        // and outlives the server. The block's end destroys the server, which the checks after it
        // rely on.
        ControlServer server(socket, [&](const Delivery& d) {
            return "OK " + std::to_string(modem.receiveMessage(d.sender, "26/12/15,08:12:40-12", d.body));
        });
        std::string error;
        // The modem starts empty, so the first message gets position 1, and the handler's answer
        // comes back to the client unchanged.
        EXPECT_EQ(
            sendControlRequest(socket, deliveryRequest({"+5491155550100", "ALARMA\r\nSECTOR 2"}), &error),
            "OK 1")
            << error;
        // An unknown command is answered by the server without reaching the handler: the modem
        // still holds one message afterwards.
        EXPECT_EQ(sendControlRequest(socket, "RING", &error), "ERROR petición desconocida");
        ASSERT_EQ(modem.messages().size(), 1u);
        EXPECT_EQ(modem.messages()[0].sender, "+5491155550100");
        EXPECT_EQ(modem.messages()[0].body, "ALARMA\r\nSECTOR 2");
        EXPECT_EQ(modem.messages()[0].status, "REC UNREAD");
        // Qt reports the owner's rights and the current user's separately, so both sets are
        // listed. Comparing for equality, not just testing bits, also rules out rights for group
        // and others.
        EXPECT_TRUE(QFile::permissions(QString::fromStdString(socket)) ==
                    (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                     QFile::WriteUser | QFile::ExeUser))
            << "only its user may connect";
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(socket))) << "removed when the simulator ends";
    std::string error;
    EXPECT_FALSE(sendControlRequest(socket, "SMS\n+1\nX", &error));
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // path after it open.
    EXPECT_EQ(error.rfind("ningún simulador escucha en ", 0), 0u) << error;
}

TEST_F(ControlServerTest, WhatIsAlreadyThere) {
    const auto answer = [](const Delivery&) { return std::string("OK 1"); };
    // A file of that name is not replaced.
    QFile file(QString::fromStdString(path("file.ctl")));
    // Opening for writing creates an empty regular file, which has to survive the failed
    // construction below.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_THROW(ControlServer(path("file.ctl"), answer), std::runtime_error);
    EXPECT_TRUE(file.exists());
    // A simulator still answering there keeps it.
    {
        ControlServer first(path("busy.ctl"), answer);
        // The second server must fail without removing the socket file. The request that follows
        // proves that the first is still reachable through it.
        EXPECT_THROW(ControlServer(path("busy.ctl"), answer), std::runtime_error);
        std::string error;
        EXPECT_EQ(sendControlRequest(path("busy.ctl"), deliveryRequest({"+1", "X"}), &error), "OK 1")
            << error;
    }
    // One that ended without removing its socket leaves it stale: replaced.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stalePath = path("stale.ctl");
    // The extra byte copies the terminating null, so the path must be shorter than sun_path.
    std::memcpy(address.sun_path, stalePath.c_str(), stalePath.size() + 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ControlServer replaced(stalePath, answer);
    std::string error;
    EXPECT_EQ(sendControlRequest(stalePath, deliveryRequest({"+1", "X"}), &error), "OK 1") << error;
}

// ---- The program ----

int runModemSim(const QStringList& arguments, QByteArray* out = nullptr, QByteArray* err = nullptr) {
    QProcess process;
    process.start(QStringLiteral(QUORVIN_MODEMSIM), arguments);
    // -1 stands for a program that did not start, did not end within ten seconds or crashed, and
    // no normal exit code has that value. In the first two cases out and err keep what they held
    // before.
    if (!process.waitForFinished(10000)) return -1;
    if (out) *out = process.readAllStandardOutput();
    if (err) *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Exit code 2 means wrong usage, and --deliver without --link counts as that. A delivery refused
// by the simulator ends with 1 instead, as the next test shows.
TEST(ModemSimProgram, HelpSaysHowToDeliverAndExitsZero) {
    QByteArray out;
    EXPECT_EQ(runModemSim({"--help"}, &out), 0);
    EXPECT_TRUE(out.contains("--deliver REMITENTE TEXTO")) << out.toStdString();
    EXPECT_EQ(runModemSim({"--no-such-option"}), 2);
    EXPECT_EQ(runModemSim({"--deliver", "+1", "x"}), 2) << "which simulator?";
}

// Reads from `fd` until `what` has come, or the deadline.
bool readUntil(int fd, const std::string& what, std::string& got, int timeoutMs) {
    // The steady clock keeps the deadline right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // What got already holds is searched before anything is read, and new bytes are appended. A
    // caller waiting for the same words a second time must clear it first, or the old ones end the
    // wait at once.
    while (got.find(what) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted poll both go round again, and the deadline check above
        // decides whether to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(ModemSimProgram, DeliverToTheRunningSimulator) {
    QTemporaryDir dir;
    const QString link = dir.filePath("modem");
    QProcess sim;
    sim.start(QStringLiteral(QUORVIN_MODEMSIM), {"--link", link, "--quiet", "--seed", "1"});
    // The control socket's file is the sign that the simulator can be reached, so neither the
    // terminal nor a delivery is tried before it exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(link + ".ctl"); }, 10000));
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of the programs that runModemSim starts.
    const int terminal = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);

    QByteArray out, err;
    EXPECT_EQ(
        runModemSim({"--link", link, "--deliver", "+5491155550100", "ÁRBOL caído\nSECTOR 2"}, &out, &err), 0)
        << err.toStdString();
    // The first delivery gets position 2 here, where a bare SimModem gave 1. The indices in this
    // test depend on what the program's store holds at the start.
    EXPECT_EQ(out, "mensaje recibido en la posición 2\n");
    std::string got;
    EXPECT_TRUE(readUntil(terminal, "+CMTI: \"SM\",2\r\n", got, 5000)) << got;
    // Listed in the modem's Windows-1252, lines ended by CR LF.
    const std::string listing = "AT+CMGL=\"ALL\"\r";
    ASSERT_EQ(::write(terminal, listing.data(), listing.size()), static_cast<ssize_t>(listing.size()));
    // The literal is split after \xED because the d that follows is a hex digit and would be read
    // as part of the escape. The line feed given on the command line is listed as CR LF.
    EXPECT_TRUE(readUntil(terminal,
                          "\xC1RBOL ca\xED"
                          "do\r\nSECTOR 2\r\n",
                          got, 5000))
        << got;

    // A text Windows-1252 lacks arrives in UCS2, which text mode lists as hex.
    EXPECT_EQ(runModemSim({"--link", link, "--deliver", "+1", "Valor → 5"}, &out, &err), 0)
        << err.toStdString();
    EXPECT_EQ(out, "mensaje recibido en la posición 3\n");
    EXPECT_TRUE(readUntil(terminal, "+CMTI: \"SM\",3\r\n", got, 5000)) << got;
    ASSERT_EQ(::write(terminal, listing.data(), listing.size()), static_cast<ssize_t>(listing.size()));
    // Four digits for each character: 0056 is V, 2192 the arrow and 0035 the 5. The text fits one
    // message, so no header comes first. The earlier listing is still in got, but it cannot hold
    // this line.
    EXPECT_TRUE(readUntil(terminal, "00560061006C006F00720020219200200035\r\n", got, 5000)) << got;
    // A sender is written in the listings as it is.
    EXPECT_EQ(runModemSim({"--link", link, "--deliver", "→", "x"}, nullptr, &err), 1);
    // The text can fall back to UCS2 but the sender cannot, so an arrow there is refused.
    EXPECT_TRUE(QString::fromLocal8Bit(err).contains("el remitente no existe en la codificación del módem"))
        << err.toStdString();

    ::close(terminal);
    // The simulator is asked to end, not killed, and must still remove its control socket on the
    // way out.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_FALSE(QFile::exists(link + ".ctl"));
}

// Training with the simulator: a plain text too long for one message arrives
// in concatenated parts (never one PDU whose length octet wraps), and every
// message the modem is handed is printed decoded and kept in a file beside
// the link.
TEST(ModemSimProgram, LongTextsArriveInPartsAndSubmissionsAreKeptReadable) {
    QTemporaryDir dir;
    const QString link = dir.filePath("modem");
    QProcess sim;
    // Started without --quiet, since its standard output is checked below.
    sim.start(QStringLiteral(QUORVIN_MODEMSIM), {"--link", link, "--seed", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(link + ".ctl"); }, 10000));
    QByteArray simOut;
    const auto simSaid = [&](const QByteArray& what) {
        return QTest::qWaitFor(
            [&] {
                // Each read empties the process's buffer, so the output is gathered: words split
                // over two reads are still found, and so are those printed before the wait began.
                simOut += sim.readAllStandardOutput();
                return simOut.contains(what);
            },
            10000);
    };
    EXPECT_TRUE(simSaid("enviados: " + (link + "-enviados.txt").toUtf8())) << simOut.toStdString();
    const int terminal = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    // A failed ASSERT in here leaves only the lambda, not the test.
    const auto send = [&](const std::string& bytes) {
        ASSERT_EQ(::write(terminal, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    std::string got;

    QString text = QStringLiteral("INFORME DIARIO:");
    // The loop ends at 305 characters: 15 to begin with, nine lines of 12 and fourteen of 13. That
    // is too long for one message of 160 septets, but just fits two parts of 153, which hold 306.
    for (int i = 1; text.size() < 300; ++i) text += QStringLiteral(" LINEA %1 OK.").arg(i);
    QByteArray err;
    EXPECT_EQ(runModemSim({"--link", link, "--deliver", "+34600999888", text}, nullptr, &err), 0)
        << err.toStdString();
    // PDU mode lists each message as hex, header included, so the parts can be decoded and their
    // numbering checked.
    send("AT+CMGF=0\r");
    ASSERT_TRUE(readUntil(terminal, "OK\r\n", got, 5000)) << got;
    // Without this the OK of the mode command would end the wait for the listing at once.
    got.clear();
    send("AT+CMGL=4\r");
    ASSERT_TRUE(readUntil(terminal, "\r\nOK\r\n", got, 5000)) << got;
    QString joined;
    int parts = 0;
    for (const QString& line : QString::fromStdString(got).split(QStringLiteral("\r\n"))) {
        const auto read = quorvin::decodeSmsDeliver(line.toStdString());
        // Lines that are no PDU, such as the listing's headers and its OK, fail to decode and are
        // passed over here too.
        if (!read || read->sender != "+34600999888") continue;  // not the demo traffic
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(read->lengthMismatch);
        ASSERT_TRUE(read->part);
        // The counter makes the parts come in order: the first must say 1 and the second 2.
        EXPECT_EQ(read->part->sequence, ++parts);
        EXPECT_EQ(read->part->total, 2);
        joined += read->text;
    }
    EXPECT_EQ(parts, 2);
    EXPECT_EQ(joined, text);

    // The arrow forces UCS2. The first line with its CR LF has 29 characters and the z's add 70,
    // so the 99 units need two parts, of 67 and 32.
    const QString sent = QString::fromUtf8("Válvula 3 abierta → revisar\r\n") + QString(70, QLatin1Char('z'));
    const auto pdus = quorvin::encodeSmsSubmit("+34600111222", sent, 7);
    ASSERT_TRUE(pdus);
    ASSERT_EQ(pdus->size(), 2u);
    for (const auto& pdu : *pdus) {
        // Cleared for each PDU, as the prompt and the OK of the one before would satisfy both
        // waits.
        got.clear();
        send("AT+CMGS=" + std::to_string(pdu.tpduLength) + "\r");
        ASSERT_TRUE(readUntil(terminal, "> ", got, 5000)) << got;
        // The body goes out only after the prompt, and Ctrl-Z (0x1A) ends it.
        send(pdu.hex + "\x1a");
        ASSERT_TRUE(readUntil(terminal, "OK\r\n", got, 5000)) << got;
    }
    // In the report the CR LF becomes " / ", which keeps a message on one line.
    const QString shown = QString::fromUtf8("Válvula 3 abierta → revisar / ") + QString(70, QLatin1Char('z'));
    const QByteArray whole =
        QStringLiteral("SMS para +34600111222 (2 partes, completo): %1").arg(shown).toUtf8();
    EXPECT_TRUE(simSaid(whole)) << simOut.toStdString();
    // No wait is needed: the line of the whole message comes after those of its parts.
    EXPECT_TRUE(simOut.contains("SMS para +34600111222 (parte 1 de 2): ")) << simOut.toStdString();
    // The simulator is still running, so the lines must have reached the file before it ends.
    QFile kept(link + "-enviados.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = kept.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4) << "three lines and the last line end";
    EXPECT_TRUE(lines[0].contains("SMS para +34600111222 (parte 1 de 2): ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("SMS para +34600111222 (parte 2 de 2): ")) << lines[1].toStdString();
    // The file puts the time and a blank before the text that was printed, hence endsWith.
    EXPECT_TRUE(lines[2].endsWith(" " + whole)) << lines[2].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d SMS"))
                    .match(QString::fromUtf8(lines[2]))
                    .hasMatch())
        << lines[2].toStdString();

    ::close(terminal);
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
}

// Text mode's submissions are told as typed, their control characters by name.
TEST(SubmissionReportTest, TellsWhatTheModemWasHanded) {
    // 200 arrows make parts of 67, 67 and 66.
    const auto pdus = quorvin::encodeSmsSubmit("+34600111222", QString(200, QChar(0x2192)), 9);
    ASSERT_TRUE(pdus);
    ASSERT_EQ(pdus->size(), 3u);
    SubmissionReport report;
    EXPECT_EQ(report.add({"+5491155550100", "ALARMA\tPUERTA\r\nSECTOR 2"}),
              std::vector<std::string>{"SMS para +5491155550100: ALARMA<HT>PUERTA / SECTOR 2"});
    // One report is kept over all calls because it gathers the parts. They are handed over as 3,
    // 1, 2: the first two give one line each, and the call that completes the set gives its own
    // line and then the whole text.
    EXPECT_EQ(report.add({"+34600111222", (*pdus)[2].hex, true}).size(), 1u);
    EXPECT_EQ(report.add({"+34600111222", (*pdus)[0].hex, true}).size(), 1u);
    const auto last = report.add({"+34600111222", (*pdus)[1].hex, true});
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], "SMS para +34600111222 (parte 2 de 3): " + QString(67, QChar(0x2192)).toStdString());
    EXPECT_EQ(last[1],
              "SMS para +34600111222 (3 partes, completo): " + QString(200, QChar(0x2192)).toStdString());
    // A PDU that cannot be decoded still yields a line, with its characters as they came and
    // without the number.
    EXPECT_EQ(report.add({"+1", "00zz", true}), std::vector<std::string>{"SMS en un PDU ilegible: 00zz"});
}

}  // namespace
