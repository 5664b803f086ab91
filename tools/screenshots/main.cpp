// Takes the guide's pictures from the real windows: the main window talking
// to the simulated modem, and the command panel with the presets of a sample
// command.txt (written by a Linux editor: one preset marked as not fitting the
// GSM alphabet, one refused). Run under Xvfb:
//   quorvin-screenshots <output folder> [<folder for checking pictures>]
// The second folder gets pictures that are not in the guide: the script's file
// dialog in Spanish and the main window with its divider moved.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cstdio>

#include "app/main_form.h"
#include "panel/send_cmd_form.h"
#include "platform/text.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"
#include "ui/fonts.h"
#include "ui/translations.h"

int main(int argc, char** argv) {
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    registerBundledFonts();
    QApplication::setFont(sansFont(11, false));
    QApplication::setWindowIcon(appIcon());
    quorvin::installQtSpanish();  // Qt's dialogs and menus in Spanish too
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
            "CMD3=SALIDA1 OFF\r\nCMD5=REINICIO\r\nCMD5_TITLE=Reiniciar equipo\r\n"
            "CMD6=ACTIVAR ALARMA SECTOR \xC3\x81RBOL\r\nCMD6_TITLE=Alarma \xC3\xA1rbol\r\n"
            "CMD7=V\xC3\x81LVULA \xE2\x86\x92 ABIERTA\r\nCMD7_TITLE=Abrir v\xC3\xA1lvula\r\n");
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
    if (argc < 3) return 0;

    const QString check = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(check);
    QFileDialog dialog(&form, QString(), programDir, form.OpenDialog1.Filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.show();
    QTest::qWait(300);
    dialog.grab().save(check + "/file-dialog.png");
    dialog.close();
    form.MemoSplitter->setSizes({120, form.MemoSplitter->height() - 120});
    QTest::qWait(300);
    form.grab().save(check + "/splitter-moved.png");
    std::printf("%s/file-dialog.png\n%s/splitter-moved.png\n", qPrintable(check), qPrintable(check));
    return 0;
}
