// Where status reports go, however the modem gives them: shown at once
// ("+CDS:"), read from storage ("+CMGR:" after "+CDSI:"), or found in a
// listing.
#pragma once

#include "codec/sms_status_report.h"

namespace quorvin {

struct StatusReportSink {
    virtual ~StatusReportSink() = default;
    virtual void statusReportReceived(const SmsStatusReport& report) = 0;
    // Whether every report handed over is on disk: until then nothing that
    // showed one may be deleted from the modem.
    virtual bool reportsSaved() const { return true; }
};

}  // namespace quorvin
