/*
 * Checks the lookups behind a serial port choice: from list index to port name and device path,
 * and from baud rate text to enumeration value and number. The port tests run on StoreFixture and
 * store mappings through mapPort, which the path lookup prefers over its default table. The baud
 * rate tests hold the text list, the enumeration and the numbers to one another.
 */
#include "settings/port_names.h"

#include "platform/baud_rate.h"
#include "settings/registry.h"
#include "store_fixture.h"

using namespace quorvin;

namespace {

using PortNames = StoreFixture;

bool mapPort(const char* section, const char* name, std::string_view device) {
    // The closing NUL is part of the stored data and its size: "/dev/pts/7" is written as 11
    // bytes, an empty device as 1.
    const std::string bytes = std::string(device) + '\0';
    return appRegWriteValue(section, name, bytes.data(), static_cast<uint32_t>(bytes.size()), REG_SZ);
}

}  // namespace

TEST_F(PortNames, DefaultTableCoversBuiltInUsbSerialAndUsbModemPorts) {
    struct Case {
        int index;
        const char* name;
        const char* device;
    };
    // Index i is COM(i+1), while device numbers restart with each family: index 11 is COM12 and,
    // as 11 - 4 = 7, ttyUSB7. Outside 0 to 19 both texts are empty.
    const Case cases[] = {
        {0, "COM1", "/dev/ttyS0"},
        {3, "COM4", "/dev/ttyS3"},
        {4, "COM5", "/dev/ttyUSB0"},
        {11, "COM12", "/dev/ttyUSB7"},
        {12, "COM13", "/dev/ttyACM0"},
        {19, "COM20", "/dev/ttyACM7"},
        {-1, "", ""},
        {20, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(portName(c.index), c.name);
        EXPECT_EQ(portDevicePath(c.index), c.device);
    }
}

TEST_F(PortNames, MappingInTheStoreWins) {
    ASSERT_TRUE(mapPort("PORTS", "COM5", "/dev/pts/7"));
    ASSERT_TRUE(mapPort("ports", "com13", " /dev/pts/9\r\n"));  // names ignore case; blanks are trimmed
    ASSERT_TRUE(mapPort("PORTS", "COM2", ""));                  // an empty mapping is none
    ASSERT_TRUE(mapPort("PORTS", "COM21", "/dev/pts/1"));       // no such entry in the list
    EXPECT_EQ(portDevicePath(4), "/dev/pts/7");
    EXPECT_EQ(portDevicePath(12), "/dev/pts/9");
    EXPECT_EQ(portDevicePath(1), "/dev/ttyS1");
    EXPECT_EQ(portDevicePath(3), "/dev/ttyS3");
    EXPECT_EQ(portDevicePath(20), "");
}

TEST(BaudRates, ListOrderMatchesTheEnumeration) {
    // Ties the list length to the last enumerator, so the loop may cast each index to a BaudRate.
    EXPECT_EQ(kBaudRateTexts.size(), static_cast<size_t>(br256000) + 1);
    for (size_t i = 0; i < kBaudRateTexts.size(); ++i) {
        const auto rate = static_cast<BaudRate>(i);
        SCOPED_TRACE(kBaudRateTexts[i]);
        EXPECT_EQ(strToBaudRate(kBaudRateTexts[i]), rate);
        EXPECT_EQ(baudRateToStr(rate), kBaudRateTexts[i]);
        // The text of brCustom is a word, so it cannot equal its number.
        if (rate != brCustom) {
            EXPECT_EQ(std::to_string(baudRateValue(rate)), kBaudRateTexts[i]);
        }
    }
    EXPECT_EQ(baudRateToStr(br115200), "115200");
    EXPECT_EQ(baudRateToStr(br9600), "9600");
    EXPECT_EQ(baudRateToStr(static_cast<BaudRate>(16)), "");
}

TEST(BaudRates, TextToRate) {
    struct Case {
        const char* why;
        std::string_view text;
        BaudRate want;
        int baud;
    };
    // Only letter case is forgiven: "0110" is not taken for 110, and anything unknown falls back
    // to 9600.
    const Case cases[] = {
        {"stored default", "115200", br115200, 115200},
        {"custom as listed", "Custom", brCustom, 9600},
        {"custom in capitals", "CUSTOM", brCustom, 9600},
        {"custom in small letters", "custom", brCustom, 9600},
        {"not in the list", "31250", br9600, 9600},
        {"blank after the digits", "115200 ", br9600, 9600},
        {"leading zero", "0110", br9600, 9600},
        {"empty", "", br9600, 9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(strToBaudRate(c.text), c.want);
        EXPECT_EQ(baudRateValue(strToBaudRate(c.text)), c.baud);
    }
}
