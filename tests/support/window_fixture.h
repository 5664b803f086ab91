// A main window on the simulated modem: each test gets its own program
// folder, its own settings store with COM1 naming the modem, and dialogs
// answered by the test. The modem is the simulated modem's engine in memory
// (`modem_`) unless the test asks for it on a pseudo-terminal (`sim_`); see
// modem_line_fixture.h for what reads the same on either line.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QtTest/QTest>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "tests/support/station/modem_line_fixture.h"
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

// A window on the simulated modem, its dialogs answered by the test.
class WindowFixture : public ModemLineFixture {
protected:
    explicit WindowFixture(ModemLine line = ModemLine::InMemory) : ModemLineFixture(line) {}
    void SetUp() override;
    void TearDown() override;

    // Builds the window and runs its creation event. The supervision tick is
    // kept enabled but far away, so tests call timerProc1000Timer themselves.
    // With `startCycle`, the first cycle after start (which lists the read
    // messages once) has run when the port is open, and when the traffic
    // log holds only the line that the modem answers, it is emptied.
    void createForm(bool runFormCreate = true, bool startCycle = true);
    // A window whose program file is `programFile`, on the test's modem; its
    // creation event not run yet.
    std::unique_ptr<TMainForm> makeForm(const QString& programFile);

    // Plain text of the traffic log, one line per entry.
    QStringList trafficLines() const;

    FakeDialogs dialogs_;
    std::unique_ptr<TMainForm> form_;

private:
    bool stationAlive() const override { return form_ != nullptr; }
    // The window's supervision tick.
    void tickStation() override { form_->timerProc1000Timer(); }
};

}  // namespace quorvin::testing
