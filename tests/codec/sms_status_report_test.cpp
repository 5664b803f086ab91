// Status reports of sent messages: recorded SMS-STATUS-REPORT PDUs
// (tests/data/status-reports) decode to the reference, recipient, stamps and
// status they carry, as gammu reads them too; text mode's fields read the
// same; every class of status gets its state and its Spanish words.
#include "codec/sms_status_report.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <fstream>
#include <string>
#include <vector>

#include "codec/sms_deliver.h"
#include "codec/sms_submit_pdu.h"

using namespace quorvin;

namespace {

// One recorded report. The length is the octet count that came with the PDU, not counting a
// service-centre field, and is empty where the record gives none. An empty want means that
// decoding must fail.
struct ReportCase {
    std::string where;
    std::string pdu;
    std::optional<int> length;
    std::optional<SmsStatusReport> want;
    DeliveryState state = DeliveryState::Delivered;
};

// Reads the records in the same layout as the received PDUs, but from a single file, and also
// requires a "# source:" comment for each one.
std::vector<ReportCase> readCases() {
    const std::string path = QUORVIN_TEST_DATA "/status-reports/recorded.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<ReportCase> cases;
    std::optional<ReportCase> current;
    // Set by a "# source:" comment and cleared whenever a record is finished, so one source does
    // not vouch for records after a blank line.
    bool sourced = false;
    auto finish = [&] {
        if (current) {
            EXPECT_TRUE(sourced) << current->where << ": every case names its source";
            cases.push_back(*current);
        }
        current.reset();
        sourced = false;
    };
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty()) {
            finish();
            continue;
        }
        if (line.starts_with("# source:")) sourced = true;
        if (line.starts_with('#')) continue;
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "pdu") {
            // The source comment stands above its "pdu" line, so the flag is already set when that
            // line is reached. finish would clear it, and the new record would then fail as
            // unsourced; saving it around the call prevents that. Records that follow each other
            // without a blank line share their source.
            const bool keepSource = sourced;
            finish();
            sourced = keepSource;
            current = ReportCase{"recorded.txt:" + std::to_string(number), value, {}, SmsStatusReport{}, {}};
            continue;
        }
        if (!current) {
            ADD_FAILURE() << path << ":" << number << ": field before any pdu";
            continue;
        }
        SmsStatusReport& want = *current->want;
        if (key == "invalid")
            current->want.reset();
        else if (key == "length")
            current->length = std::stoi(value);
        else if (key == "reference")
            want.reference = std::stoi(value);
        else if (key == "recipient")
            want.recipient = QString::fromStdString(value);
        else if (key == "stamp")
            want.serviceStamp = value;
        else if (key == "discharge")
            want.dischargeTime = value;
        else if (key == "status")
            want.status = std::stoi(value);
        else if (key == "state")
            current->state = value == "pending"  ? DeliveryState::Pending
                             : value == "failed" ? DeliveryState::Failed
                                                 : DeliveryState::Delivered;
        else
            ADD_FAILURE() << path << ":" << number << ": unknown field " << key;
    }
    // The last record may end with the file instead of a blank line.
    finish();
    return cases;
}

// The line with a service-centre field, as gammu reads it.
std::string withServiceCentre(const ReportCase& c) {
    // The length counts octets and the hex has two digits for each. If 25 octets were announced
    // and the line has 50 digits, it starts directly with the report, so the empty field "00" goes
    // in front. Otherwise the line is returned as it is.
    if (c.length && static_cast<std::size_t>(*c.length) * 2 == c.pdu.size()) return "00" + c.pdu;
    return c.pdu;
}

TEST(SmsStatusReport, DecodesRecordedReports) {
    const auto cases = readCases();
    // Guards against a data file that is missing or nearly empty, with which the loop would prove
    // little.
    ASSERT_GE(cases.size(), 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const auto got = decodeSmsStatusReport(c.pdu, c.length);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->reference, c.want->reference);
        EXPECT_EQ(got->recipient.toStdString(), c.want->recipient.toStdString());
        EXPECT_EQ(got->serviceStamp, c.want->serviceStamp);
        EXPECT_EQ(got->dischargeTime, c.want->dischargeTime);
        EXPECT_EQ(got->status, c.want->status);
        EXPECT_EQ(deliveryStateOf(got->status), c.state);
        // Without the length the line must have its service-centre field.
        const bool hasServiceCentre = withServiceCentre(c) == c.pdu;
        // Without a length nothing tells the decoder that the field is absent, so such a line must
        // be refused rather than read from the wrong octet.
        EXPECT_EQ(decodeSmsStatusReport(c.pdu), hasServiceCentre ? got : std::nullopt);
    }
}

// Sends the recorded reports through a Python script, one line of hex for each, and compares the
// JSON line that comes back for each. This checks the expected values themselves against a second
// reader, so our own decoder is not called. It needs /usr/bin/python3 and the script in the source
// tree.
TEST(SmsStatusReport, GammuReadsTheSameReports) {
    const auto cases = readCases();
    QByteArray input;
    for (const auto& c : cases) input += QByteArray::fromStdString(withServiceCentre(c)) + '\n';
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(QUORVIN_TEST_DATA "/../modem/gammu_crosscheck.py"), QStringLiteral("report")});
    ASSERT_TRUE(python.waitForStarted(10000));
    python.write(input);
    // Closing the channel gives the script the end of its input; a script that reads until then
    // would otherwise wait for the whole timeout.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const auto lines = python.readAllStandardOutput().trimmed().split('\n');
    // Answers are matched to cases by position alone, so the counts must agree before any line is
    // indexed.
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReportCase& c = cases[i];
        SCOPED_TRACE(c.where);
        const QJsonObject g = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).object();
        // For a record marked invalid, gammu must not see a status report either.
        ASSERT_EQ(g["type"].toString() == QLatin1String("Status_Report"), c.want.has_value());
        if (!c.want) continue;
        EXPECT_EQ(g["reference"].toInt(), c.want->reference);
        EXPECT_EQ(g["recipient"].toString().toStdString(), c.want->recipient.toStdString());
        // gammu leaves out the zone.
        EXPECT_EQ(g["stamp"].toString().toStdString(), c.want->serviceStamp.substr(0, 17));
        // The first 17 characters are date and time: "24/03/15,10:22:05+04" is compared as
        // "24/03/15,10:22:05".
        EXPECT_EQ(g["discharge"].toString().toStdString(), c.want->dischargeTime.substr(0, 17));
        EXPECT_EQ(g["status"].toInt(), c.want->status);
    }
}

TEST(SmsStatusReport, ReportsWeBuildReadBack) {
    // The references 0 and 255 are the ends of what one octet holds. The recipients have 11, 9 and
    // 4 digits, so both an odd and an even count are packed, with and without a plus, and the
    // zones include a negative one.
    const SmsStatusReport kReports[] = {
        {7, QStringLiteral("+34600111222"), "24/03/15,10:22:05+04", "24/03/15,10:22:09+04", 0},
        {255, QStringLiteral("600111222"), "24/12/31,23:59:59-12", "25/01/01,00:00:30-12", 0x46},
        {0, QStringLiteral("+1555"), "24/03/15,10:22:05+00", "24/03/15,10:22:05+00", 0x21},
    };
    for (const auto& report : kReports) {
        SCOPED_TRACE(report.recipient.toStdString());
        const auto hex = encodeSmsStatusReport(report);
        ASSERT_TRUE(hex);
        // No length is passed, so this also shows that the encoder writes the service-centre
        // field.
        EXPECT_EQ(decodeSmsStatusReport(*hex), report);
    }
}

struct TextCase {
    const char* why;
    std::string_view fields;
    std::optional<SmsStatusReport> want;
};

// The fields run: first octet, reference, recipient, number type, the two stamps, status. Type 145
// is international, so a missing plus is added, while 129 leaves the number alone. The low two
// bits of the first octet tell the kind: 6 gives 2, a status report, and 4 gives 0, a deliver.
// Reference 256 does not fit one octet.
const TextCase kTextCases[] = {
    {"+CDS as 27.005 prints it",
     R"(6,233,"+34600111222",145,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",0)",
     SmsStatusReport{233, QStringLiteral("+34600111222"), "24/03/15,10:22:05+04", "24/03/15,10:22:10+04", 0}},
    {"international type, number without its plus",
     R"(6,12,"34600111222",145,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",70)",
     SmsStatusReport{12, QStringLiteral("+34600111222"), "24/03/15,10:22:05+04", "24/03/15,10:22:10+04", 70}},
    {"blanks after the commas",
     R"(6, 1, "600111222", 129, "24/03/15,10:22:05+04", "24/03/15,10:22:10+04", 33)",
     SmsStatusReport{1, QStringLiteral("600111222"), "24/03/15,10:22:05+04", "24/03/15,10:22:10+04", 33}},
    {"an SMS-DELIVER's first octet", R"(4,1,"600111222",129,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",0)",
     std::nullopt},
    {"a received entry's fields", R"("+34600111222",,"24/03/15,10:22:05+04")", std::nullopt},
    {"reference out of range", R"(6,256,"600111222",129,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",0)",
     std::nullopt},
    {"discharge time not a stamp", R"(6,1,"600111222",129,"24/03/15,10:22:05+04","ayer",0)", std::nullopt},
};

TEST(SmsStatusReport, ReadsTextModeFields) {
    for (const auto& c : kTextCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseTextStatusReport(c.fields), c.want);
    }
}

TEST(SmsStatusReport, IndicationsOfReports) {
    // Only a number standing alone is a PDU length. In text mode the same indication goes on with
    // its fields, and its leading 6 must not be taken for a length.
    EXPECT_EQ(parseCdsPduLength("+CDS: 25"), 25);
    EXPECT_EQ(parseCdsPduLength("+CDS:25 "), 25);
    EXPECT_EQ(parseCdsPduLength(
                  R"(+CDS: 6,233,"+34600111222",145,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",0)"),
              std::nullopt);
    // A stored report is found by its memory and index together, so a line without the index gives
    // nothing, and neither does +CMTI, which announces received messages.
    EXPECT_EQ(parseCdsi(R"(+CDSI: "SR",3)"), (StoredReport{"SR", 3}));
    EXPECT_EQ(parseCdsi(R"(+CDSI: "SM", 12)"), (StoredReport{"SM", 12}));
    EXPECT_EQ(parseCdsi(R"(+CDSI: "SR")"), std::nullopt);
    EXPECT_EQ(parseCdsi(R"(+CMTI: "SR",3)"), std::nullopt);
}

struct StatusCase {
    int status;
    DeliveryState state;
    const char* words;
};

// The rows touch each class: 0x1F is still delivered, 0x21 to 0x30 are pending, 0x43 and above
// failed. 0x22 and 0x62 share their reason, but in the second the network has given up. Codes
// without words of their own show their number in decimal, as 0x1F does with 31.
const StatusCase kStatusCases[] = {
    {0x00, DeliveryState::Delivered, "entregado: recibido por el teléfono"},
    {0x01, DeliveryState::Delivered,
     "entregado: entregado por el centro de mensajes, que no puede confirmar la recepción"},
    {0x1F, DeliveryState::Delivered, "entregado: motivo 31 del centro de mensajes"},
    {0x21, DeliveryState::Pending, "pendiente, la red sigue intentando: teléfono ocupado"},
    {0x22, DeliveryState::Pending,
     "pendiente, la red sigue intentando: el teléfono no responde (apagado o sin cobertura)"},
    {0x30, DeliveryState::Pending, "pendiente, la red sigue intentando: motivo 48 del centro de mensajes"},
    {0x43, DeliveryState::Failed, "fallido: número no disponible"},
    {0x46, DeliveryState::Failed, "fallido: venció el plazo de validez"},
    {0x62, DeliveryState::Failed,
     "fallido, la red dejó de intentar: el teléfono no responde (apagado o sin cobertura)"},
    {0x80, DeliveryState::Failed, "fallido: estado 128 reservado, tomado como servicio rechazado"},
};

TEST(SmsStatusReport, StatusClassesInSpanish) {
    for (const auto& c : kStatusCases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(deliveryStateOf(c.status), c.state);
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(deliveryStatusText(c.status).toStdString(), c.words);
    }
}

}  // namespace

namespace {

// The first octet of a submission after its empty service-centre field.
int firstOctet(const std::string& hex) { return std::stoi(hex.substr(2, 2), nullptr, 16); }

TEST(SmsStatusReport, SubmissionsAskForThemInEveryPart) {
    // 200 letters exceed the 160 of one message and give two parts, so a request made only in the
    // first or the last one would be noticed.
    const QString longText(200, QLatin1Char('a'));
    for (const bool ask : {false, true}) {
        SCOPED_TRACE(ask);
        const auto pdus = encodeSmsSubmit("+34600111222", longText, 9, ask);
        ASSERT_TRUE(pdus);
        ASSERT_EQ(pdus->size(), 2u);
        for (const auto& pdu : *pdus) {
            // Bit 0x20 in the first octet of a submission asks for a status report. It must be
            // clear when none was wanted, not just set when one was.
            EXPECT_EQ((firstOctet(pdu.hex) & 0x20) != 0, ask) << pdu.hex;
            const auto read = decodeSmsSubmit(pdu.hex);
            ASSERT_TRUE(read);
            // A submission has no sender, so decodeSmsSubmit returns the recipient in that field.
            EXPECT_EQ(read->sender.toStdString(), "+34600111222");
        }
    }
}

}  // namespace
