// Takes the guide's pictures from the real windows: the main window talking
// to the simulated modem, the command panel with the presets of a sample
// command.txt (written by a Linux editor: one preset marked as not fitting the
// GSM alphabet, one refused), and the lamp's tooltip with the traffic log for
// each reason the link gives (link-*.png). Run under Xvfb:
//   quorvin-screenshots <output folder> [<folder for checking pictures>]
// The second folder gets pictures that are not in the guide: the script's file
// dialog in Spanish and the main window with its divider moved.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest/QTest>
#include <cstdio>

#include "app/main_form.h"
#include "journal/signal_history.h"
#include "panel/send_cmd_form.h"
#include "platform/serial_port.h"
#include "platform/text.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"
#include "ui/fonts.h"
#include "ui/translations.h"

namespace {

// The window with the lamp's tooltip open, as when the operator points at it.
QString pictureOfTheLamp(TMainForm& form, const QString& file) {
    QTest::qWait(100);
    QToolTip::showText(form.LedComSts->mapToGlobal(QPoint(10, 18)), form.LedComSts->toolTip(),
                       form.LedComSts);
    QTest::qWait(400);
    const QRect area = form.frameGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(file);
    QToolTip::hideText();
    return file;
}

// The whole private display, as xwd -root shows it with a window manager
// running: the screen, then each window's own picture over its place, in
// stacking order. (Qt's xcb windows that lie wholly inside another window of
// the same program come out black in a grab of the root window on Xvfb, with
// or without a window manager; their own grabs are right.)
QString pictureOfTheDesk(const QList<QWidget*>& windows, const QString& file) {
    QTest::qWait(400);
    QImage desk = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QPainter painter(&desk);
    for (QWidget* window : windows) painter.drawPixmap(window->mapToGlobal(QPoint(0, 0)), window->grab());
    painter.end();
    desk.save(file);
    return file;
}

}  // namespace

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
    // COM1 is the modem's stable name, as udev makes one for a USB modem.
    const std::string link = (work.path() + "/usb-Quorvin_GSM_Modem-if00-port0").toStdString();
    sim.linkAt(link);
    quorvin::appRegWriteValue("PORTS", "COM1", link.c_str(), static_cast<uint32_t>(link.size() + 1),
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

    // Some hours of signal behind it, with a short loss of the link, so
    // that the plot and its time axis show something.
    {
        quorvin::SignalHistory history;
        const QDateTime now = QDateTime::currentDateTime();
        for (int minute = 5 * 60; minute > 0; --minute) {
            const bool lost = minute > 100 && minute < 104;
            const int dbm = -95 + 2 * ((minute / 7) % 9);
            history.sample(now.addSecs(-minute * 60), lost ? std::nullopt : std::optional<int>(dbm),
                           lost ? quorvin::Lamp::Red : quorvin::Lamp::Lime);
        }
        history.save(programDir + "/senal.dat");
    }
    TMainForm form(nullptr, programDir + "/quorvin");
    form.formCreate();
    form.show();
    form.timerProc1000Timer();  // one supervision cycle: lamp, signal, the two messages
    form.InSendMsg->setText("AT+CGMI");
    form.bSendMsgClick();
    QTest::qWait(300);
    form.grab().save(out + "/main-window.png");

    auto* panel = form.createCommandPanel();
    panel->show();
    panel->InSmsNum->setText("5550100");
    QTest::qWait(300);
    panel->grab().save(out + "/command-panel.png");
    std::printf("%s/main-window.png\n%s/command-panel.png\n", qPrintable(out), qPrintable(out));

    // The desk: the panel open over the window, and the box it shows when
    // "Enviar CMD" is pressed without a number.
    panel->InSmsNum->clear();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(),
                                QString::fromUtf8("Debe ingresar un número de teléfono..."), QMessageBox::Ok,
                                panel);  // goes with the panel
    box->show();
    std::printf("%s\n", qPrintable(pictureOfTheDesk({&form, panel, box}, out + "/desk.png")));
    panel->close();

    // The link's reasons, one after the other, as the traffic log collects them.
    form.move(0, 0);
    form.bClrMemoClick();
    std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-answering.png")));
    sim.setSilent(true);
    form.timerProc1000Timer();
    std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-silent.png")));
    sim.setSilent(false);
    sim.hangUp();
    if (!QTest::qWaitFor([&] { return !form.station().port().connected(); }, 5000))
        std::fprintf(stderr, "the port stayed open after the hang-up\n");
    std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-lost.png")));
    form.timerProc1000Timer();
    std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-missing.png")));
    sim.plugIn();
    {
        quorvin::SerialPort otherProgram;
        otherProgram.setDevice(link);
        otherProgram.open();
        form.timerProc1000Timer();
        std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-busy.png")));
    }
    // Running as root, no device refuses us: the permission reason is staged.
    quorvin::LinkReason refused;
    refused.state = quorvin::LinkState::NoPermission;
    refused.device = QStringLiteral("/dev/ttyUSB0");
    refused.detail = QStringLiteral("dialout");
    form.LedComSts->setToolTip(
        lampTooltipText(quorvin::describeLink(refused) + "\nSe vuelve a probar cada segundo."));
    std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-permission.png")));
    form.timerProc1000Timer();
    std::printf("%s\n", qPrintable(pictureOfTheLamp(form, out + "/link-back.png")));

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
