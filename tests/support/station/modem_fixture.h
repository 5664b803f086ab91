// A program folder and a settings store of its own for each test, with COM1
// mapped to the simulated modem's pseudo-terminal (or to no device, for tests
// whose modem is in memory); and the supervision cycle's commands as the
// modem receives them.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/modemsim/sim_modem.h"

namespace quorvin::testing {

// The supervision cycle's commands, as the simulated modem receives them.
using Commands = std::vector<std::string>;
inline const std::string kListUnread = "AT+CMGL=\"REC UNREAD\"";
inline const std::string kListRead = "AT+CMGL=\"REC READ\"";
inline const Commands kFullCycle = {"ATE0", "AT+CSQ", kListUnread, "AT+CPMS?"};
// A cycle that asks the SIM and the network: after a link check that found the
// modem answering again, and once a minute.
inline const Commands kReadinessCycle = {"ATE0", "AT+CPIN?", "AT+CREG?", "AT+CSQ", kListUnread, "AT+CPMS?"};
// New messages announced (the modem may have been reset): at the end of the
// first cycle that finds the modem answering and able to send.
inline const std::string kIndicationsOn = "AT+CNMI=2,1,0,0,0";
// After a link check that found the modem answering again, each entry's
// length is asked for again too, and new messages announced.
inline const Commands kReturnCycle = {"ATE0",      "AT+CPIN?",  "AT+CREG?", "AT+CSQ",
                                      "AT+CSDH=1", kListUnread, "AT+CPMS?", kIndicationsOn};
// The first cycle on a link that came back after failing asks the SIM and the
// network, asks for each entry's length, and lists the read messages once:
// the drop may have cut a listing the modem marked read.
inline const Commands kRecoveryCycle = {"ATE0",      "AT+CPIN?", "AT+CREG?",  "AT+CSQ",   "AT+CSDH=1",
                                        "AT+CMGF=1", kListRead,  kListUnread, "AT+CPMS?", kIndicationsOn};

// Writes the store's PORTS mapping of COMn (1-based) to `device`.
void mapPort(int comNumber, const std::string& device);

class ModemFixture : public ::testing::Test {
protected:
    // Without the simulated modem on a pseudo-terminal: for tests whose modem
    // is in memory (see engine_port.h); COM1 then names no device.
    explicit ModemFixture(bool onTerminal = true) : onTerminal_(onTerminal) {}
    void SetUp() override;
    void TearDown() override;

    QString programDir() const { return dir_.path() + "/prog"; }
    QString configDir() const { return dir_.path() + "/config"; }
    QString logPath() const { return programDir() + "/rxsms.dat"; }
    std::string readFile(const QString& path) const;
    void writeFile(const QString& path, std::string_view bytes) const;

    QTemporaryDir dir_;
    std::unique_ptr<modemsim::SimModem> sim_;

private:
    bool onTerminal_ = true;
    QByteArray savedXdg_;
    bool hadXdg_ = false;
};

}  // namespace quorvin::testing
