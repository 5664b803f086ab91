// Status reports in a station on the simulated modem (in memory): a spool file that asks
// for one is sent with the request (the PDU's bit, or AT+CSMP in text mode),
// the report comes back as "+CDS:" or stored with "+CDSI:", is matched and
// written into the file in sent/, never into the received log; a modem that
// refuses AT+CNMI is told once and the message goes without the request.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outbox/sent_delivery.h"
#include "outbox/spool_message.h"
#include "platform/text.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/folder_files.h"
#include "tests/support/quiet_station_view.h"
#include "tests/support/station/station_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
namespace fs = std::filesystem;

namespace {

// Keeps traffic lines and errors in one list, so a test can count a message wherever the station
// shows it.
struct ReportView final : QuietStationView {
    std::vector<std::string> traffic;  // UTF-8
    void showTrafficLine(const TrafficLine& line) override {
        // Traffic text arrives in Windows-1252 and is turned into UTF-8 to match the literals in
        // this source.
        traffic.push_back(fromCp1252(line.text).toStdString());
    }
    void showError(const QString& text) override { traffic.push_back("error: " + text.toStdString()); }
    // Counts lines that contain the text, so two occurrences in one line count once.
    int linesWith(std::string_view text) const {
        return static_cast<int>(std::count_if(traffic.begin(), traffic.end(),
                                              [&](const auto& l) { return l.find(text) != l.npos; }));
    }
};

// The size includes the zero that c_str() ends with, so the setting is a complete REG_SZ.
// ASSERT_TRUE returns from the function it stands in, so a failed write ends this helper and not
// the calling test.
void writeSetting(const char* section, const char* name, const std::string& value) {
    ASSERT_TRUE(
        appRegWriteValue(section, name, value.c_str(), static_cast<uint32_t>(value.size() + 1), REG_SZ));
}

// SetUp prepares the spool folder and the settings but does not start the station, so each test
// can still choose the format, the report policy and the modem's replies before it calls start().
class DeliveryStation : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        spool_ = fs::path(dir_.path().toStdString()) / "spool";
        fs::create_directory(spool_);
        writeSetting("SPOOL", "Folder", spool_.string());
        writeSetting("MODEM", "StatusReports", "Spool");
        modem_.setEcho(false);
    }
    void start() { StationFixture::start(view_); }
    void drop(const std::string& name, const std::string& headers) {
        // The headers go in just before the To line, so each needs its own line end; an empty
        // string adds none. The unnamed stream closes at the end of this statement, and the rename
        // then makes the complete file appear under its real name in one step.
        std::ofstream(spool_ / ("." + name)) << headers << "To: +34600111222\n\nbomba 4 parada, acuda\n";
        fs::rename(spool_ / ("." + name), spool_ / name);
    }
    // Ticks until the file in sent/ holds `header`, for at most ten seconds.
    bool tickUntilHeader(const std::string& name, std::string_view header) {
        // qWaitFor runs events between calls of the condition, and each call ticks the station, so
        // timed reports can arrive while the wait goes on. It returns false when the time is up.
        return QTest::qWaitFor(
            [&] {
                station_->tick();
                return spoolHeader(readBytes(spool_ / "sent" / name), header).has_value();
            },
            10000);
    }

    fs::path spool_;
    ReportView view_;
};

// One mix of message format, report route and outcome. The header is what the test waits for in
// the sent file, and the words must stand in its value.
struct OutcomeCase {
    const char* why;
    // Sets both the Format setting and the modem's own mode, which have to agree.
    bool pdu;
    const char* indications;  // what the modem takes for AT+CNMI: "+CDS" or "+CDSI"
    modemsim::ReportPlan::Outcome outcome;
    std::string_view header;
    const char* words;
};

// Both formats are paired with both routes. The cases with a temporary report wait for the
// delivered header, so the first, unfinished state must not end the matter.
const OutcomeCase kOutcomes[] = {
    {"text mode, +CDS, delivered", false, "+CDS", modemsim::ReportPlan::Outcome::Delivered, kDeliveredHeader,
     "entregado: recibido por el teléfono"},
    {"text mode, +CDS, failed", false, "+CDS", modemsim::ReportPlan::Outcome::Failed, kDeliveryFailedHeader,
     "fallido: venció el plazo de validez"},
    {"PDU mode, +CDS, busy then delivered", true, "+CDS",
     modemsim::ReportPlan::Outcome::TemporaryThenDelivered, kDeliveredHeader,
     "entregado: recibido por el teléfono"},
    {"text mode, stored with +CDSI, busy then delivered", false, "+CDSI",
     modemsim::ReportPlan::Outcome::TemporaryThenDelivered, kDeliveredHeader,
     "entregado: recibido por el teléfono"},
    {"text mode, stored with +CDSI, failed", false, "+CDSI", modemsim::ReportPlan::Outcome::Failed,
     kDeliveryFailedHeader, "fallido: venció el plazo de validez"},
    {"PDU mode, stored with +CDSI, delivered", true, "+CDSI", modemsim::ReportPlan::Outcome::Delivered,
     kDeliveredHeader, "entregado: recibido por el teléfono"},
    {"PDU mode, stored with +CDSI, failed", true, "+CDSI", modemsim::ReportPlan::Outcome::Failed,
     kDeliveryFailedHeader, "fallido: venció el plazo de validez"},
};

TEST_F(DeliveryStation, EachOutcomeReachesTheSentFileAndNeverTheReceivedLog) {
    for (const auto& c : kOutcomes) {
        SCOPED_TRACE(c.why);
        // The old station goes first, so that it does not act on the files and settings changed
        // below. The modem lives on through all the cases, so its overrides are cleared too.
        station_.reset();
        // Every case sends a file of the same name, so a sent file from the case before could end
        // the wait at once.
        fs::remove_all(spool_ / "sent");
        // The book is expected to hold exactly one message at the end of each case, so entries
        // from earlier cases must not be loaded.
        fs::remove(programDir().toStdString() + "/entregas.dat");
        view_.traffic.clear();
        writeSetting("MODEM", "Format", c.pdu ? "PDU" : "TEXT");
        modem_.setTextMode(!c.pdu);
        modem_.clearOverrides();
        // A modem that stores reports refuses to show them at once.
        if (std::string_view(c.indications) == "+CDSI")
            modem_.overrideReply("AT+CNMI=2,1,0,1,0", modemsim::Reply::error());
        modem_.setReportPlan(modemsim::ReportPlan{c.outcome, 50});
        clearLog();
        drop("alarma", "Report: yes\n");
        start();
        ASSERT_TRUE(tickUntilHeader("alarma", c.header)) << ::testing::PrintToString(view_.traffic);
        const std::string sent = readBytes(spool_ / "sent" / "alarma");
        // The header can be dereferenced here because the wait above ended only once the sent file
        // held it.
        EXPECT_NE(spoolHeader(sent, c.header)->find(c.words), std::string::npos) << sent;
        // Asked in the message: the PDU's request bit, or AT+CSMP with it and back.
        ASSERT_FALSE(modem_.submitted().empty());
        const auto commands = modem_.commands();
        if (c.pdu) {
            // Characters 2 and 3 of the body are its second octet, where 0x20 is the request bit.
            // A body that begins 0031 gives 0x31 & 0x20 = 0x20, and one that begins 0011 gives 0.
            EXPECT_EQ(std::stoi(modem_.submitted().back().body.substr(2, 2), nullptr, 16) & 0x20, 0x20);
        } else {
            // 49 is 17 + 32, the usual first octet with the request bit added. The search for 17
            // starts from this place, so it finds only a command that comes after the request.
            const auto ask = std::find(commands.begin(), commands.end(), "AT+CSMP=49,167,0,0");
            ASSERT_NE(ask, commands.end());
            EXPECT_NE(std::find(ask, commands.end(), "AT+CSMP=17,167,0,0"), commands.end());
        }
        // A report is no received message.
        EXPECT_EQ(readFile(logPath()), "");
        EXPECT_EQ(view_.linesWith("ilegible"), 0);
        const auto& book = station_->deliveryReports().book();
        // One message, no report left without a match and the book saved: the report was tied to
        // the message that asked for it.
        ASSERT_EQ(book.messages().size(), 1u);
        EXPECT_TRUE(book.unmatched().empty());
        EXPECT_TRUE(book.saved());
    }
}

TEST_F(DeliveryStation, AFileThatDoesNotAskSendsWithoutTheRequest) {
    writeSetting("MODEM", "Format", "PDU");
    modem_.setTextMode(false);
    modem_.setReportPlan(modemsim::ReportPlan{modemsim::ReportPlan::Outcome::Delivered, 0});
    // With no Report header and the Spool policy from SetUp, nothing asks for a report. The modem
    // is ready to deliver one all the same, so a request sent by mistake would not go unnoticed.
    drop("aviso", "");
    start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            station_->tick();
            return fs::exists(spool_ / "sent" / "aviso");
        },
        10000));
    // The same octet as in the outcome test, here with the request bit clear.
    EXPECT_EQ(std::stoi(modem_.submitted().back().body.substr(2, 2), nullptr, 16) & 0x20, 0);
    EXPECT_TRUE(station_->deliveryReports().book().messages().empty());
}

TEST_F(DeliveryStation, AModemThatRefusesReportsIsToldOnceAndSendsWithoutThem) {
    writeSetting("MODEM", "Format", "PDU");
    // Replaces the Spool policy from SetUp, so that the setting and the file both ask, and still
    // no request may go out.
    writeSetting("MODEM", "StatusReports", "Always");
    modem_.setTextMode(false);
    // The prefix match refuses every form of AT+CNMI, so neither direct nor stored reports can be
    // set up.
    modem_.overrideReply("AT+CNMI", modemsim::Reply::error(), modemsim::Match::Prefix);
    drop("primero", "Report: yes\n");
    start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            station_->tick();
            return fs::exists(spool_ / "sent" / "primero");
        },
        10000));
    // The link comes back: the modem is asked again, and refuses again, silently.
    station_->link().choose(-1);
    station_->tick();
    station_->link().choose(0);
    drop("segundo", "Report: yes\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            station_->tick();
            return fs::exists(spool_ / "sent" / "segundo");
        },
        10000));
    // Counted over both messages and both refusals, so a second warning after the link came back
    // would make it 2.
    EXPECT_EQ(view_.linesWith("no acepta AT+CNMI"), 1) << ::testing::PrintToString(view_.traffic);
    for (const auto& s : modem_.submitted()) EXPECT_EQ(std::stoi(s.body.substr(2, 2), nullptr, 16) & 0x20, 0);
}

TEST_F(DeliveryStation, AReportStoredWhileTheProgramIsDownIsMatchedAfterTheRestart) {
    writeSetting("MODEM", "Format", "PDU");
    modem_.setTextMode(false);
    // Refusing this one form leaves the stored route, so the report stays in the modem until it is
    // listed.
    modem_.overrideReply("AT+CNMI=2,1,0,1,0", modemsim::Reply::error());
    modem_.setReportPlan(modemsim::ReportPlan{modemsim::ReportPlan::Outcome::Failed, 0});
    drop("turno", "Report: yes\n");
    start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            station_->tick();
            return fs::exists(spool_ / "sent" / "turno");
        },
        10000));
    // Down before the next listing: the report waits in the modem's storage.
    station_.reset();
    // Checks that the report really is still in the modem; otherwise the restart would prove
    // nothing.
    ASSERT_FALSE(modem_.messages().empty());
    // The second station shares only the modem, the view and the files on disk with the first, so
    // a match means that the sent message was remembered on disk.
    start();
    ASSERT_TRUE(tickUntilHeader("turno", kDeliveryFailedHeader)) << ::testing::PrintToString(view_.traffic);
    EXPECT_EQ(readFile(logPath()), "");
    EXPECT_TRUE(station_->deliveryReports().book().unmatched().empty());
}

// The operator's program for reports runs once per report, in order, with
// the message's own text as a plain argument: nothing in it reaches a shell.
TEST_F(DeliveryStation, TheReportProgramRunsForEachReportWithPlainArguments) {
    const fs::path out = fs::path(dir_.path().toStdString()) / "informes.txt";
    const fs::path program = fs::path(dir_.path().toStdString()) / "informe";
    // Each run appends one line: arguments 1, 2, 3, 5, 6 and 7, then QUORVIN_REPORT_STATE from the
    // environment. Argument 4 is not printed, so the test says nothing about it.
    std::ofstream(program)
        << "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$5\" \"$6\" "
           "\"$7\" \"$QUORVIN_REPORT_STATE\" >> '"
        << out.string() << "'\n";
    // The owner's rights include execute, without which the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    writeSetting("FORWARD", "ReportProgram", program.string());
    writeSetting("MODEM", "Format", "PDU");
    modem_.setTextMode(false);
    modem_.setReportPlan(modemsim::ReportPlan{modemsim::ReportPlan::Outcome::TemporaryThenDelivered, 50});
    // drop() has a fixed text, so this file is written here, in the same two steps of hidden name
    // and rename. A shell that expanded the text would create pwned or pwned2.
    std::ofstream(spool_ / ".ataque") << "Report: yes\nTo: +34600111222\n\n$(touch pwned) `touch pwned2`\n";
    fs::rename(spool_ / ".ataque", spool_ / "ataque");
    start();
    ASSERT_TRUE(tickUntilHeader("ataque", kDeliveredHeader)) << ::testing::PrintToString(view_.traffic);
    // The header in the sent file can be there before the program has finished, so this waits for
    // two complete lines and for no program to be running.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string lines = readBytes(out);
            return std::count(lines.begin(), lines.end(), '\n') == 2 &&
                   !station_->deliveryReports().programs().running();
        },
        10000))
        << readBytes(out);
    const std::string text = "$(touch pwned) `touch pwned2`";
    // The temporary report, status 0x21, comes first and the final one second. The fields are
    // number, state, status text, message text, spool file name and the state twice, once as
    // argument 7 and once from the environment.
    EXPECT_EQ(readBytes(out), "+34600111222|pendiente|" + deliveryStatusText(0x21).toStdString() + "|" +
                                  text +
                                  "|ataque|pendiente|pendiente\n"
                                  "+34600111222|entregado|entregado: recibido por el teléfono|" +
                                  text + "|ataque|entregado|entregado\n");
    // A relative touch would land in the working folder of whoever ran it, so both this process's
    // folder and the test's folder are looked at.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(fs::path(dir_.path().toStdString()) / "pwned"));
    EXPECT_EQ(view_.linesWith("Programa del informe"), 0) << ::testing::PrintToString(view_.traffic);
}

// In text mode the request goes in AT+CSMP's first octet, on top of what the
// modem had, and what it had is set back; a modem that will not say what it
// has gets the standard's default back.
TEST_F(DeliveryStation, TextModeSetsBackTheSubmitParametersTheModemHad) {
    struct Case {
        const char* why;
        std::optional<modemsim::Reply> query;  // the reply to AT+CSMP?; nullopt: the modem's own
        const char* asking;
        const char* after;
    };
    // The request adds 32 to the first octet the modem had: 21 becomes 53 and 1 becomes 33, while
    // the other parameters pass through as they were, as with 169,0,8. When the query fails or the
    // validity is a quoted date, 17 is assumed, which gives 49 and then 17 again.
    const Case cases[] = {
        {"the modem says what it has", std::nullopt, "AT+CSMP=53,167,0,0", "AT+CSMP=21,167,0,0"},
        {"another validity and coding", modemsim::Reply::raw("\r\n+CSMP: 1, 169, 0, 8\r\n\r\nOK\r\n"),
         "AT+CSMP=33,169,0,8", "AT+CSMP=1,169,0,8"},
        {"the query refused", modemsim::Reply::error(), "AT+CSMP=49,167,0,0", "AT+CSMP=17,167,0,0"},
        {"an absolute validity period cannot be written back as read",
         modemsim::Reply::raw("\r\n+CSMP: 25,\"26/12/15,10:30:00+04\",0,0\r\n\r\nOK\r\n"),
         "AT+CSMP=49,167,0,0", "AT+CSMP=17,167,0,0"},
    };
    writeSetting("MODEM", "StatusReports", "Always");
    writeSetting("MODEM", "Format", "TEXT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        station_.reset();
        modem_.clearOverrides();
        if (c.query) modem_.overrideReply("AT+CSMP?", *c.query);
        start();
        station_->tick();
        // Gives the modem 21 and not the assumed 17, so the first case can pass only if the value
        // was really asked for. In the other cases the overridden reply hides it.
        ASSERT_EQ(station_->channel().sendAndWait("AT+CSMP=21,167,0,0").result, SendResult::Ok);
        clearLog();
        ASSERT_TRUE(station_->sendMessage("+34600111222", QStringLiteral("bomba 4 parada")));
        const auto commands = modem_.commands();
        // Each search starts where the one before ended, which proves the order: request set,
        // message sent, old parameters set back.
        const auto asking = std::find(commands.begin(), commands.end(), c.asking);
        ASSERT_NE(asking, commands.end()) << ::testing::PrintToString(commands);
        const auto send = std::find_if(asking, commands.end(),
                                       [](const std::string& l) { return l.starts_with("AT+CMGS"); });
        ASSERT_NE(send, commands.end());
        EXPECT_NE(std::find(send, commands.end(), c.after), commands.end())
            << ::testing::PrintToString(commands);
    }
}

// A script's messages ask for reports when every message does, and go to
// the book with the text as the script gave it; with "Spool" they do not ask.
TEST_F(DeliveryStation, ScriptMessagesAskWhenEveryMessageDoes) {
    writeSetting("MODEM", "Format", "PDU");
    modem_.setTextMode(false);
    modem_.setReportPlan(modemsim::ReportPlan{modemsim::ReportPlan::Outcome::Delivered, 20});
    for (const char* policy : {"Always", "Spool"}) {
        SCOPED_TRACE(policy);
        station_.reset();
        fs::remove(programDir().toStdString() + "/entregas.dat");
        writeSetting("MODEM", "StatusReports", policy);
        start();
        station_->tick();
        // The byte F3 is ó in Windows-1252. The book must hold it as UTF-8, with the percent sign
        // unchanged.
        station_->scriptRunner().run(
            std::vector<std::string>{"<sms>", "to=\"+34600111222\" Dep\xF3sito al 10%", "</sms>"});
        ASSERT_FALSE(modem_.submitted().empty());
        const bool asked = (std::stoi(modem_.submitted().back().body.substr(2, 2), nullptr, 16) & 0x20) != 0;
        // A reference into the running station, so the wait below sees the changes that its ticks
        // make. It must not be used after the next reset().
        const auto& book = station_->deliveryReports().book();
        if (std::string_view(policy) == "Spool") {
            EXPECT_FALSE(asked);
            EXPECT_TRUE(book.messages().empty());
            continue;
        }
        EXPECT_TRUE(asked);
        ASSERT_EQ(book.messages().size(), 1u);
        EXPECT_EQ(book.messages()[0].text, "Depósito al 10%");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                station_->tick();
                return book.messages()[0].state() == SentState::Delivered;
            },
            10000));
    }
}

}  // namespace
