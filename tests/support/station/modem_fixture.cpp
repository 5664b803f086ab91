/*
 * Gives each test its own settings by pointing XDG_CONFIG_HOME into its temporary folder before
 * mapPort writes there, and puts the variable back at the end.
 */
#include "tests/support/station/modem_fixture.h"

#include <QDir>
#include <QFile>

#include "settings/registry.h"

namespace quorvin::testing {

void mapPort(int comNumber, const std::string& device) {
    const std::string name = "COM" + std::to_string(comNumber);
    // The size counts the ending NUL: "/dev/null" has 9 characters and is written as 10 bytes.
    appRegWriteValue("PORTS", name.c_str(), device.c_str(), static_cast<uint32_t>(device.size() + 1), REG_SZ);
}

void ModemFixture::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(programDir());
    QDir().mkpath(configDir());
    // qgetenv gives an empty array for an unset variable as for an empty one, so hadXdg_ tells
    // TearDown which of the two to restore.
    hadXdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    savedXdg_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configDir().toLocal8Bit());
    if (!onTerminal_) return;
    sim_ = std::make_unique<modemsim::SimModem>();
    mapPort(1, sim_->devicePath());
}

void ModemFixture::TearDown() {
    sim_.reset();
    if (hadXdg_)
        qputenv("XDG_CONFIG_HOME", savedXdg_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

std::string ModemFixture::readFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll().toStdString();
}

void ModemFixture::writeFile(const QString& path, std::string_view bytes) const {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace quorvin::testing
