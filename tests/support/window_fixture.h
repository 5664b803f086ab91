// A main window on the simulated modem: each test gets its own program
// folder, its own settings store with COM1 mapped to the modem's
// pseudo-terminal, and dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "tools/modemsim/sim_modem.h"
#include "ui/widgets.h"

namespace quorvin::testing {

// Records every message box and answers file dialogs from a queue; a hook can
// look at the window while a box "is open".
struct FakeDialogs : DialogService {
    std::vector<QString> messages;
    std::vector<QString> errors;
    std::deque<QString> files;  // answers of chooseFile; an empty queue or text is a cancel
    int fileDialogs = 0;
    std::deque<QString> saveFiles;  // answers of chooseSaveFile, likewise
    std::vector<QString> saveSuggestions;
    std::function<void(const QString&)> onMessage;

    void showMessage(QWidget*, const QString& text) override {
        messages.push_back(text);
        if (onMessage) onMessage(text);
    }
    void showError(QWidget*, const QString& text) override { errors.push_back(text); }
    std::optional<QString> chooseFile(QWidget*, const QString&) override {
        ++fileDialogs;
        if (files.empty()) return std::nullopt;
        const QString answer = files.front();
        files.pop_front();
        if (answer.isEmpty()) return std::nullopt;
        return answer;
    }
    std::optional<QString> chooseSaveFile(QWidget*, const QString&, const QString&,
                                          const QString& suggested) override {
        saveSuggestions.push_back(suggested);
        if (saveFiles.empty()) return std::nullopt;
        const QString answer = saveFiles.front();
        saveFiles.pop_front();
        if (answer.isEmpty()) return std::nullopt;
        return answer;
    }
};

// A traffic-log line without the time it starts with ("hh:mm:ss ").
QString withoutTime(const QString& line);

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

// A program folder, a settings store with COM1 mapped to the simulated
// modem, and dialogs answered by the test: what a window or a station needs.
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
    FakeDialogs dialogs_;
    std::unique_ptr<modemsim::SimModem> sim_;

private:
    bool onTerminal_ = true;
    QByteArray savedXdg_;
    bool hadXdg_ = false;
};

class WindowFixture : public ModemFixture {
protected:
    void SetUp() override { ModemFixture::SetUp(); }
    void TearDown() override;

    // Builds the window and runs its creation event. The supervision tick is
    // kept enabled but far away, so tests call TimerProc1000Timer themselves.
    // With `startCycle`, the first cycle after start (which lists the read
    // messages once) has run when the port is open, and when the traffic
    // log holds only the line that the modem answers, it is emptied.
    void createForm(bool runFormCreate = true, bool startCycle = true);

    // Runs one supervision tick and returns the commands the modem received
    // during it.
    Commands tick();

    // Plain text of the traffic log, one line per entry.
    QStringList trafficLines() const;

    std::unique_ptr<TMainForm> form_;
};

}  // namespace quorvin::testing
