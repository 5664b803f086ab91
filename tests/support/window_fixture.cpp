#include "tests/support/window_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include "settings/registry.h"

namespace quorvin::testing {

void mapPort(int comNumber, const std::string& device) {
    const std::string name = "COM" + std::to_string(comNumber);
    AppRegWriteValue("PORTS", name.c_str(), device.c_str(), static_cast<uint32_t>(device.size() + 1), REG_SZ);
}

void ModemFixture::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(programDir());
    QDir().mkpath(configDir());
    hadXdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    savedXdg_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configDir().toLocal8Bit());
    setDialogService(&dialogs_);
    if (!onTerminal_) return;
    sim_ = std::make_unique<modemsim::SimModem>();
    mapPort(1, sim_->devicePath());
}

void WindowFixture::TearDown() {
    form_.reset();
    ModemFixture::TearDown();
}

void ModemFixture::TearDown() {
    sim_.reset();
    setDialogService(nullptr);
    if (hadXdg_)
        qputenv("XDG_CONFIG_HOME", savedXdg_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

void WindowFixture::createForm(bool runFormCreate, bool startCycle) {
    form_ = std::make_unique<TMainForm>(nullptr, programDir() + "/quorvin");
    form_->station().tickTimer().setInterval(24 * 3600 * 1000);
    if (runFormCreate) guarded(form_.get(), [this] { form_->FormCreate(); });
    // The first cycle after start lists the read messages once; most tests
    // begin with a program past it.
    if (runFormCreate && startCycle && form_->station().port().Connected()) {
        tick();
        sim_->clearLog();
        // Its one line, that the modem answers, is not what they look at.
        const QStringList lines = trafficLines();
        if (lines.size() == 1 && lines[0].startsWith(QString::fromUtf8("El módem responde en ")))
            form_->BClrMemoClick();
    }
}

Commands WindowFixture::tick() {
    sim_->clearLog();
    form_->TimerProc1000Timer();
    return sim_->commands();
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

QString withoutTime(const QString& line) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    return QString(line).remove(time);
}

QStringList WindowFixture::trafficLines() const {
    QStringList lines;
    for (const QString& line : form_->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << withoutTime(line);
    return lines;
}

}  // namespace quorvin::testing
