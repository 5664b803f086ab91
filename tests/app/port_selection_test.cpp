// Choosing the serial port and its speed: restoring them at start-up, the
// operator's picks in the two lists, the stored index and the link lamp,
// against simulated modems mapped to COMn in the settings store.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "platform/baud_rate.h"
#include "settings/registry.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

constexpr const char* kNoDevice = "/nonexistent/quorvin-tty";

class PortSelection : public WindowFixture {
protected:
    // On a pseudo-terminal: the port is chosen by its device path and opened
    // at a line speed, which only a terminal shows.
    PortSelection() : WindowFixture(ModemLine::Terminal) {}
    TMainForm& f() { return *form_; }

    // The stored index, or nothing when no value is stored.
    static std::optional<int32_t> storedPort() {
        uint32_t type = 0;
        if (!regReadValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), "COMM", "Port", nullptr, 0, &type,
                          nullptr, nullptr, nullptr))
            return std::nullopt;
        EXPECT_EQ(type, REG_DWORD);
        return appRegReadDword("COMM", "Port");
    }
    static void storeBaudText(const std::string& text) {
        ASSERT_TRUE(appRegWriteValue("COMM", "BaudRate", text.c_str(), static_cast<uint32_t>(text.size() + 1),
                                     REG_SZ));
    }
    // What the operator does: pick entry `index` of the port list.
    void pickPort(int index) {
        f().ComComboBox1->setCurrentIndex(index);
        emit f().ComComboBox1->activated(index);
    }
    void pickRate(int index) {
        f().ComComboBox2->setCurrentIndex(index);
        emit f().ComComboBox2->activated(index);
    }
    void expectNoBoxes() {
        EXPECT_TRUE(dialogs_.messages.empty());
        EXPECT_TRUE(dialogs_.errors.empty())
            << (dialogs_.errors.empty() ? "" : dialogs_.errors[0].toStdString());
    }
};

}  // namespace

TEST_F(PortSelection, FirstStartOpensCom1At115200AndStoresIndexZero) {
    ASSERT_FALSE(storedPort());
    createForm(true, /*startCycle=*/false);  // the lamp as the window opens
    EXPECT_EQ(f().ComComboBox1->currentText(), "COM1");
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().port().device(), sim_->devicePath());
    EXPECT_EQ(f().station().port().baudRate(), 115200);
    EXPECT_EQ(f().ComComboBox2->currentText(), "115200");
    EXPECT_EQ(f().lampColour(), clYellow);
    EXPECT_EQ(storedPort(), 0);
    // The modem is really reached through it.
    EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);
    expectNoBoxes();
}

TEST_F(PortSelection, StoredIndexSelectsAndOpensItsPort) {
    mapPort(1, kNoDevice);  // COM1 would fail: only COM5 can succeed
    mapPort(5, sim_->devicePath());
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));
    createForm(true, /*startCycle=*/false);  // the lamp as the window opens
    EXPECT_EQ(f().ComComboBox1->currentText(), "COM5");
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().lampColour(), clYellow);
    EXPECT_EQ(storedPort(), 4);
    EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);
}

TEST_F(PortSelection, OperatorPicksCom20) {
    modemsim::SimModem second;
    mapPort(20, second.devicePath());
    createForm();
    ASSERT_TRUE(f().station().port().connected());

    // End in the closed list picks its last entry, as the operator would.
    QTest::keyClick(f().ComComboBox1, Qt::Key_End);

    EXPECT_EQ(f().ComComboBox1->currentText(), "COM20");
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().port().device(), second.devicePath());
    EXPECT_EQ(f().lampColour(), clYellow);
    EXPECT_EQ(storedPort(), 19);
    sim_->clearLog();
    EXPECT_EQ(f().station().channel().sendAndWait("AT+CSQ").result, SendResult::Ok);
    EXPECT_TRUE(second.hasCommand("AT+CSQ"));
    EXPECT_FALSE(sim_->hasCommand("AT+CSQ"));
    expectNoBoxes();
}

TEST_F(PortSelection, PortThatCannotOpenLeavesEverythingClosedAndQuiet) {
    mapPort(3, kNoDevice);
    createForm();
    ASSERT_TRUE(f().station().port().connected());
    ASSERT_EQ(storedPort(), 0);

    pickPort(2);

    EXPECT_FALSE(f().station().port().connected());  // the port open before is closed
    EXPECT_EQ(f().lampColour(), clRed);
    EXPECT_EQ(storedPort(), 0);
    EXPECT_EQ(f().ComComboBox1->currentText(), "COM3");  // the choice stays shown
    expectNoBoxes();
    EXPECT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::NoPort);

    // The supervision tick keeps the lamp red.
    f().timerProc1000Timer();
    EXPECT_EQ(f().lampColour(), clRed);

    // Picking the working port again recovers.
    pickPort(0);
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().lampColour(), clYellow);
}

TEST_F(PortSelection, StoredRateTextGivesThePortRateAndTheListEntry) {
    struct Case {
        const char* why;
        std::string stored;
        int baud;
        const char* shown;
    };
    const Case cases[] = {
        {"a listed rate", "9600", 9600, "9600"},          {"another listed rate", "57600", 57600, "57600"},
        {"custom, lower case", "custom", 9600, "Custom"}, {"custom, upper case", "CUSTOM", 9600, "Custom"},
        {"custom, mixed case", "cUsToM", 9600, "Custom"}, {"not a rate", "abc", 9600, "9600"},
        {"not in the list", "31250", 9600, "9600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        storeBaudText(c.stored);
        createForm();
        EXPECT_TRUE(f().station().port().connected());
        EXPECT_EQ(f().station().port().baudRate(), c.baud);
        EXPECT_EQ(f().ComComboBox2->currentText(), c.shown);
        EXPECT_EQ(appRegReadString("COMM", "BaudRate"), c.stored);  // never rewritten
        form_.reset();
    }
}

TEST_F(PortSelection, RateChangeOnAnOpenPortKeepsItOpenAndIsNotStored) {
    createForm();
    ASSERT_TRUE(f().station().port().connected());

    pickRate(br9600);
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().port().baudRate(), 9600);
    EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);

    pickRate(brCustom);
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().port().baudRate(), 9600);
    expectNoBoxes();

    // A restart comes back at 115200: no rate was stored.
    form_.reset();
    EXPECT_EQ(appRegReadString("COMM", "BaudRate"), "");
    createForm();
    EXPECT_EQ(f().station().port().baudRate(), 115200);
    EXPECT_EQ(f().ComComboBox2->currentText(), "115200");
}

TEST_F(PortSelection, StoredIndexOutsideTheListSelectsAndOpensNothing) {
    for (int32_t stored : {25, 20, -1}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(appRegWriteDword("COMM", "Port", stored));
        createForm();
        EXPECT_EQ(f().ComComboBox1->currentIndex(), -1);
        EXPECT_FALSE(f().station().port().connected());
        EXPECT_EQ(f().lampColour(), clRed);
        EXPECT_EQ(storedPort(), stored);
        expectNoBoxes();
        form_.reset();
    }
}

TEST_F(PortSelection, SelectionFromCodeDoesNotReopenThePort) {
    modemsim::SimModem second;
    mapPort(5, second.devicePath());
    createForm();
    ASSERT_TRUE(f().station().port().connected());

    f().ComComboBox1->setCurrentIndex(4);

    EXPECT_EQ(f().station().port().device(), sim_->devicePath());
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(storedPort(), 0);
    EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);
    EXPECT_FALSE(second.hasCommand("AT"));
}

TEST_F(PortSelection, PortListTooltipsNameTheDevices) {
    mapPort(13, "/dev/rfcomm0");
    createForm();
    const auto tooltip = [this](int index) {
        return f().ComComboBox1->itemData(index, Qt::ToolTipRole).toString().toStdString();
    };
    struct Case {
        int index;
        std::string device;
    };
    const Case cases[] = {
        {0, sim_->devicePath()},  // mapped
        {1, "/dev/ttyS1"},       {3, "/dev/ttyS3"},    {4, "/dev/ttyUSB0"},
        {11, "/dev/ttyUSB7"},    {12, "/dev/rfcomm0"},  // mapped over the default
        {13, "/dev/ttyACM1"},    {19, "/dev/ttyACM7"},
    };
    for (const auto& c : cases) EXPECT_EQ(tooltip(c.index), c.device) << "COM" << c.index + 1;
}

TEST_F(PortSelection, SecondProgramOnTheSamePortStaysRed) {
    createForm();
    ASSERT_TRUE(f().station().port().connected());

    QTemporaryDir otherDir;
    ASSERT_TRUE(otherDir.isValid());
    {
        TMainForm second(nullptr, otherDir.path() + "/quorvin");
        second.station().tickTimer().setInterval(24 * 3600 * 1000);
        guarded(&second, [&] { second.formCreate(); });
        EXPECT_FALSE(second.station().port().connected()) << "the port in use was opened a second time";
        // Asked again, the port says why.
        QString why;
        EXPECT_FALSE(second.station().port().open(&why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(second.lampColour(), clRed);
        EXPECT_EQ(second.station().channel().sendAndWait("AT", {.timeoutMs = 100}).result,
                  SendResult::NoPort);
        // The first window still talks to the modem.
        EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);
    }
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().channel().sendAndWait("AT").result, SendResult::Ok);
    expectNoBoxes();
}
