// Takes the guide's pictures from the real windows: the main window talking
// to the simulated modem, and the command panel with the presets of a sample
// command.txt. Run under Xvfb: quorvin-screenshots <output folder>.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cstdio>

#include "app/main_form.h"
#include "panel/send_cmd_form.h"
#include "platform/text.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"
#include "ui/fonts.h"

int main(int argc, char** argv) {
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    registerBundledFonts();
    QApplication::setFont(sansFont(11, false));
    QApplication::setWindowIcon(appIcon());
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    modemsim::SimModem sim;
    sim.setSignal(21);
    sim.addMessage("REC UNREAD", "+5491155550100", "26/12/15,08:12:40-12", "ALARMA PUERTA\r\nSECTOR 2");
    sim.addMessage("REC UNREAD", "+5491155550123", "26/12/15,08:14:02-12",
                   "BATER\xCD"
                   "A BAJA");
    const std::string device = sim.devicePath();
    quorvin::AppRegWriteValue("PORTS", "COM1", device.c_str(), static_cast<uint32_t>(device.size() + 1),
                              quorvin::REG_SZ);

    const QString programDir = work.path() + "/prog";
    QDir().mkpath(programDir);
    QFile presets(programDir + "/command.txt");
    if (presets.open(QIODevice::WriteOnly)) {
        presets.write(
            "[COMANDOS]\r\nCMD1=ESTADO\r\nCMD1_TITLE=Consultar estado\r\nCMD2=SALIDA1 ON\r\n"
            "CMD3=SALIDA1 OFF\r\nCMD5=REINICIO\r\nCMD5_TITLE=Reiniciar equipo\r\n");
        presets.close();
    }

    TMainForm form(nullptr, programDir + "/quorvin");
    form.FormCreate();
    form.show();
    form.TimerProc1000Timer();  // one supervision cycle: lamp, signal, the two messages
    form.InSendMsg->setText("AT+CGMI");
    form.BSendMsgClick();
    QTest::qWait(300);
    form.grab().save(out + "/main-window.png");

    auto* panel = form.createCommandPanel();
    panel->show();
    panel->InSmsNum->setText("5550100");
    QTest::qWait(300);
    panel->grab().save(out + "/command-panel.png");
    panel->close();
    std::printf("%s/main-window.png\n%s/command-panel.png\n", qPrintable(out), qPrintable(out));
    return 0;
}
