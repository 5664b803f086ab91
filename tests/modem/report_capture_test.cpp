// Status reports through the message capture: "+CDS:" in either mode, a
// stored report read with AT+CMGR, and text mode's listing entries of reports
// go to the report sink, never to the received log; a received message read
// with AT+CMGR goes on as before; "+CDS:" is nobody's reply.
#include <gtest/gtest.h>

#include "modem/message_capture.h"

using namespace quorvin;

namespace {

struct Recorder : CaptureSink, PduSink, StatusReportSink {
    std::vector<int> references;
    int messages = 0;
    int pdus = 0;
    void logReceivedSms(const ReceivedMessage&) override { ++messages; }
    void pduListed(std::string_view, bool) override { ++pdus; }
    void statusReportReceived(const SmsStatusReport& report) override {
        references.push_back(report.reference);
    }
};

// A report without its service-centre field (as +CDS prints it on some
// modems) and with one, and a received message.
const std::string kBare = "06000B910221815716F2709021510121807090215101718000";
const std::string kWithCentre = "0006D60B911326880736F4111011719551401110117195714000";
const std::string kDeliver = "07912143658709F1040B818100551512F20000111010214365000AE8329BFD4697D9EC37";
const std::string kTextReport = R"(6,233,"+34600111222",145,"24/03/15,10:22:05+04","24/03/15,10:22:10+04",0)";

struct ReportCase {
    const char* why;
    bool pdu;
    std::vector<std::string> lines;
    std::vector<int> wantReferences;
    std::vector<bool> wantTracked;
    int wantMessages = 0;
};

std::vector<ReportCase> cases() {
    return {
        {"+CDS in PDU mode, no service centre", true, {"+CDS: 25", kBare}, {0}, {false, false}},
        {"+CDS in PDU mode, with it", true, {"+CDS: 25", kWithCentre}, {214}, {false, false}},
        {"+CDS in text mode", false, {"+CDS: " + kTextReport}, {233}, {false}},
        {"a stored report read in PDU mode",
         true,
         {"+CMGR: 0,,25", kWithCentre, "OK"},
         {214},
         {true, false, true}},
        {"a received message read in PDU mode goes on",
         true,
         {"+CMGR: 0,,24", kDeliver, "OK"},
         {},
         {true, true, true}},
        {"a stored report read in text mode",
         false,
         {"+CMGR: \"REC UNREAD\"," + kTextReport, "OK"},
         {233},
         {true, true}},
        {"text listing: an unread report and a message",
         false,
         {"+CMGL: 1,\"REC UNREAD\"," + kTextReport,
          "+CMGL: 2,\"REC UNREAD\",\"+34600111222\",,\"24/03/15,10:22:05+04\"", "hola", "OK"},
         {233},
         {true, true, false, true},
         1},
        {"text listing: a read report was handed over already",
         false,
         {"+CMGL: 1,\"REC READ\"," + kTextReport, "OK"},
         {},
         {true, true}},
    };
}

TEST(ReportCapture, ReportsGoToTheirSinkAndNeverToTheLog) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.why);
        Recorder sink;
        MessageCapture capture(sink);
        capture.setReportSink(&sink);
        if (c.pdu) capture.setPduSink(&sink);
        std::vector<bool> tracked;
        for (const auto& line : c.lines) tracked.push_back(capture.handleLine(line));
        EXPECT_EQ(sink.references, c.wantReferences);
        EXPECT_EQ(tracked, c.wantTracked);
        EXPECT_EQ(sink.messages, c.wantMessages);
        EXPECT_EQ(sink.pdus, 0);
    }
}

struct UnsavedReports : Recorder {
    bool reportsSaved() const override { return false; }
};

TEST(ReportCapture, AReportNotOnDiskHoldsThePurgeBack) {
    UnsavedReports sink;
    MessageCapture capture(sink);
    EXPECT_TRUE(capture.allSaved());
    capture.setReportSink(&sink);
    EXPECT_FALSE(capture.allSaved());
}

}  // namespace
