// The link as the operator sees it: the modem unplugged and plugged in again
// under its stable name with nobody at the window, the lamp's tooltip and the
// traffic-log lines that say why it is red or yellow, the signal display
// while the level is unknown, and commands given while the port is closed.
// COM1 is mapped to a symbolic link to the simulated modem, as udev names a
// USB modem under /dev/serial/by-id.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "panel/send_cmd_form.h"
#include "platform/serial_port.h"
#include "settings/reg_file.h"
#include "settings/registry.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
using modemsim::Reply;

namespace {

const QString kRetrying = QStringLiteral("Se vuelve a probar cada segundo.");

struct Sms {
    std::string sender, stamp, body;
};

std::string entryOf(const Sms& m) { return formatSmsEntry(m.sender, m.stamp, m.body); }

std::string header(int index, const Sms& m) {
    return "\r\n+CMGL: " + std::to_string(index) + ",\"REC UNREAD\",\"" + m.sender + "\",,\"" + m.stamp +
           "\"\r\n";
}

class LinkWindow : public WindowFixture {
protected:
    // On a pseudo-terminal: a device that goes away under its name and comes
    // back, which only a device path and a terminal show.
    LinkWindow() : WindowFixture(ModemLine::Terminal) {}
    void SetUp() override {
        WindowFixture::SetUp();
        useLink(dir_.path() + "/usb-Quorvin_Modem-if00");
    }
    void useLink(const QString& path) {
        link_ = path.toStdString();
        ASSERT_TRUE(sim_->linkAt(link_));
        mapPort(1, link_);
    }
    TMainForm& f() { return *form_; }

    void unplug() {
        sim_->hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f().station().port().connected(); }, 5000));
    }
    // The lamp's tooltip as it is shown, its lines joined with blanks.
    QString tooltipShown() const {
        const QString tip = form_->LedComSts->toolTip();
        EXPECT_TRUE(Qt::mightBeRichText(tip))
            << "a tooltip taken for plain text could still be taken for markup";
        QTextDocument document;
        document.setHtml(tip);
        QString shown = document.toPlainText();
        shown.replace(QChar::Nbsp, QLatin1Char(' '));
        shown.replace(QChar::LineSeparator, QLatin1Char(' '));
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return shown;
    }
    // The tooltip of a reason for the lamp to be red, which is tried again.
    static QString retried(const QString& reason) { return reason + " " + kRetrying; }
    QString link() const { return QString::fromStdString(link_); }
    QStringList linesFrom(qsizetype first) const { return trafficLines().mid(first); }

    std::string link_;
};

}  // namespace

// Unplugged in the middle of a listing of five messages: the modem has marked
// all five read and two have come in whole. Nobody touches the window; the
// modem comes back a few ticks later under the same name.
TEST_F(LinkWindow, UnpluggedDuringAListingComesBackByItselfAndLosesNothing) {
    const Sms listed[] = {
        {"+5491155550101", "26/12/15,10:30:00-12", "UNO"},
        {"+5491155550102", "26/12/15,10:30:01-12", "DOS\r\nSEGUNDA LINEA"},
        {"+5491155550103", "26/12/15,10:30:02-12", "TRES\r\nCORTADO AQUI"},
        {"+5491155550104", "26/12/15,10:30:03-12", "CUATRO"},
        {"+5491155550105", "26/12/15,10:30:04-12", "CINCO"},
    };
    const Sms older{"+5491155550100", "26/12/14,09:00:00-12", "YA ESTABA"};
    writeFile(logPath(), entryOf(older));
    createForm();
    ASSERT_TRUE(f().station().port().connected());
    sim_->setEcho(false);
    // The modem marks what it lists read at once; the listing is cut in the
    // middle of the third message's second line.
    sim_->addMessage("REC READ", older.sender, older.stamp, older.body);
    for (const Sms& m : listed) sim_->addMessage("REC READ", m.sender, m.stamp, m.body);
    const std::string cutListing = header(1, listed[0]) + "UNO\r\n" + header(2, listed[1]) +
                                   "DOS\r\nSEGUNDA LINEA\r\n" + header(3, listed[2]) + "TRES\r\nCORTADO";
    sim_->overrideReply(kListUnread, Reply::raw(cutListing));
    QTimer unplugWhenCut;
    unplugWhenCut.setInterval(1);
    QObject::connect(&unplugWhenCut, &QTimer::timeout, [&] {
        if (f().station().channel().receivePath().assembler().rxLen() != 7)
            return;  // "CORTADO" is held as the start of a line
        unplugWhenCut.stop();
        sim_->hangUp();
    });
    unplugWhenCut.start();
    const qsizetype linesBefore = trafficLines().size();

    EXPECT_EQ(tick(), (Commands{"ATE0", "AT+CSQ", kListUnread}));
    EXPECT_FALSE(f().station().port().connected());
    EXPECT_EQ(f().lampColour(), clRed);
    EXPECT_EQ(f().InSgLevel->text(), kUnknownSignal);
    EXPECT_EQ(readFile(logPath()), entryOf(older) + entryOf(listed[0]) + entryOf(listed[1]));

    // Away for a few ticks: tried once a tick, told once.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tick().empty());
    EXPECT_EQ(f().lampColour(), clRed);

    sim_->plugIn();
    sim_->clearOverrides();
    EXPECT_EQ(tick(), kRecoveryCycle);
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(f().InSgLevel->text(), "-67");
    std::string expected = entryOf(older);
    for (const Sms& m : listed) expected += entryOf(m);
    EXPECT_EQ(readFile(logPath()), expected) << "every message the cut listing marked read, once";

    const Sms later{"+34600999000", "26/12/15,11:00:00-12", "LLEGA DESPUES"};
    sim_->receiveMessage(later.sender, later.stamp, later.body);
    EXPECT_EQ(tick(), kFullCycle);
    expected += entryOf(later);
    EXPECT_EQ(readFile(logPath()), expected);
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), expected);
    EXPECT_EQ(f().station().smsLog().text(), expected);

    // The link's lines; each message has its own line too.
    const QStringList lines = linesFrom(linesBefore).filter(QRegularExpression("^(?!SMS recibido de )"));
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("Se perdió el enlace con " + link() + ": "));
    EXPECT_EQ(lines[1], "No existe el dispositivo " + link() + ".");
    EXPECT_EQ(lines[2], "Enlace restablecido: el módem responde en " + link() + ".");
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(dialogs_.messages.empty());
}

// The tooltip and the traffic log say why, for each reason the window can
// meet here; a device path with markup in it is shown as it is written.
TEST_F(LinkWindow, LampTooltipAndTrafficLogSayWhyAsPlainText) {
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/<b>modem<"));
    useLink(dir_.path() + "/<b>modem</b>");  // the link "b>" in the folder "<b>modem<"
    createForm(true, /*startCycle=*/false);  // the lamp as the window opens
    ASSERT_TRUE(f().station().port().connected());
    EXPECT_EQ(tooltipShown(), "Puerto " + link() + " abierto; esperando la respuesta del módem.");

    tick();
    const QString answering = "El módem responde en " + link() + ".";
    EXPECT_EQ(tooltipShown(), answering);
    EXPECT_EQ(trafficLines(), QStringList{answering}) << "the lamp turning lime is a line too";

    sim_->setSilent(true);
    tick();
    tick();
    EXPECT_EQ(f().lampColour(), clYellow);
    const QRegularExpression silent("^El módem no responde en " + QRegularExpression::escape(link()) +
                                    " desde las \\d\\d:\\d\\d:\\d\\d\\.$");
    EXPECT_TRUE(silent.match(tooltipShown()).hasMatch()) << tooltipShown().toStdString();
    EXPECT_EQ(trafficLines(), (QStringList{answering, tooltipShown()}));

    sim_->setSilent(false);
    tick();
    EXPECT_EQ(trafficLines().last(), "Enlace restablecido: el módem responde en " + link() + ".");

    unplug();
    EXPECT_EQ(f().lampColour(), clRed);
    EXPECT_TRUE(trafficLines().last().startsWith("Se perdió el enlace con " + link() + ": "));
    EXPECT_EQ(tooltipShown(), retried(trafficLines().last()));
    tick();
    EXPECT_EQ(trafficLines().last(), "No existe el dispositivo " + link() + ".");
    EXPECT_EQ(tooltipShown(), retried(trafficLines().last()));

    // Busy: another program has the modem open when it comes back.
    sim_->plugIn();
    SerialPort other;
    other.setDevice(link_);
    ASSERT_TRUE(other.open());
    tick();
    tick();
    EXPECT_EQ(f().lampColour(), clRed);
    // (Where ModemManager runs, the line goes on to name it.)
    EXPECT_TRUE(
        trafficLines().last().startsWith("El dispositivo " + link() + " está ocupado por otro programa."));
    EXPECT_EQ(tooltipShown(), retried(trafficLines().last()));
    EXPECT_EQ(trafficLines().count(trafficLines().last()), 1) << "a reason that stays is told once";

    other.close();
    tick();
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(trafficLines().size(), 7) << trafficLines().join('\n').toStdString();
}

TEST_F(LinkWindow, ModemAwayAtStartIsOpenedWhenItAppears) {
    QFile::remove(link());
    createForm();
    EXPECT_FALSE(f().station().port().connected());
    EXPECT_EQ(f().lampColour(), clRed);
    EXPECT_EQ(f().InSgLevel->text(), kUnknownSignal);
    EXPECT_EQ(trafficLines(), QStringList{"No existe el dispositivo " + link() + "."});
    EXPECT_EQ(tooltipShown(), retried(trafficLines().last()));

    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tick().empty());
    EXPECT_EQ(trafficLines().size(), 1);

    ASSERT_TRUE(sim_->linkAt(link_));
    EXPECT_EQ(tick(), kRecoveryCycle) << "the first cycle after start lists the read messages";
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(trafficLines().last(), "Enlace restablecido: el módem responde en " + link() + ".");
}

// A pick by hand replaces what is retried: the modem that comes back on the
// old entry is left alone.
TEST_F(LinkWindow, PickByHandReplacesTheRetry) {
    createForm();
    unplug();
    modemsim::SimModem second;
    mapPort(5, second.devicePath());
    f().ComComboBox1->setCurrentIndex(4);
    emit f().ComComboBox1->activated(4);
    ASSERT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().port().device(), second.devicePath());
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 4);

    sim_->plugIn();
    tick();
    EXPECT_EQ(f().station().port().device(), second.devicePath());
    EXPECT_TRUE(second.hasCommand("ATE0"));
    EXPECT_TRUE(sim_->commands().empty());
}

TEST_F(LinkWindow, CommandsGivenWhileThePortIsClosedSaySo) {
    writeFile(programDir() + "/command.txt", "[COMANDOS]\nCMD1=ESTADO\n");
    createForm();
    tick();
    unplug();
    f().RxSendMsg->setText("OK");
    const qsizetype before = trafficLines().size();

    f().InSendMsg->setText("AT+CSQ");
    f().BSendMsg->click();
    std::unique_ptr<TFormSendCmd> panel(form_->createCommandPanel());
    panel->InSmsNum->setText("5550100");
    panel->BCmd1->click();

    EXPECT_EQ(linesFrom(before),
              (QStringList{"Puerto cerrado: no se envió AT+CSQ", "SMS: TO=5550100", "MSG: ESTADO",
                           "Puerto cerrado: no se envió AT+CMGS=\"5550100\""}));
    EXPECT_EQ(f().RxSendMsg->text(), "OK") << "the outcome box keeps the last outcome";
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{"!!! Error al enviar el mensaje..."});
    EXPECT_TRUE(f().BSendMsg->isEnabled());
}

// The modem goes away after it has taken a message's text, while the panel
// waits up to 20 s for the outcome: the failure is told at once.
TEST_F(LinkWindow, UnplugAfterTheMessageTextEndsTheSubmissionAtOnce) {
    writeFile(programDir() + "/command.txt", "[COMANDOS]\nCMD1=ESTADO\n");
    createForm();
    std::unique_ptr<TFormSendCmd> panel(form_->createCommandPanel());
    panel->InSmsNum->setText("5550100");
    sim_->overrideReply("ESTADO\x1A", Reply::silent());
    QTimer unplugAfterText;
    unplugAfterText.setInterval(1);
    QObject::connect(&unplugAfterText, &QTimer::timeout, [&] {
        if (sim_->receivedBytes().find('\x1A') == std::string::npos) return;
        unplugAfterText.stop();
        sim_->hangUp();
    });
    unplugAfterText.start();
    QElapsedTimer clock;
    clock.start();
    panel->BCmd1->click();
    EXPECT_LT(clock.elapsed(), kMessageBodyTimeoutMs / 2);
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{"!!! Error al enviar el mensaje..."});
    EXPECT_FALSE(f().station().port().connected());
}

// A settings file that cannot be read: the default devices are used, and the
// port entries say so (the link keeper puts it in the traffic log and the
// tooltip). No window here: it would open the machine's own /dev/ttyS0.
TEST_F(LinkWindow, UnreadableSettingsFileIsAProblemOfThePortEntries) {
    StoredPorts ports;
    EXPECT_TRUE(ports.problem().isEmpty());
    EXPECT_EQ(ports.devicePath(0), link_);

    const QString store = regStoreFile("HKEY_CURRENT_USER");
    QFile::remove(store);
    ASSERT_TRUE(QDir().mkpath(store));  // a folder where the file should be: it cannot be read
    const QString told = ports.problem();
    EXPECT_TRUE(told.startsWith("No se puede leer el archivo de configuración " + store + " (") &&
                told.endsWith("): se usan el puerto y los dispositivos por omisión."))
        << told.toStdString();
    EXPECT_GT(told.size(), QString("No se puede leer el archivo de configuración " + store +
                                   " (): se usan el puerto y los dispositivos por omisión.")
                               .size())
        << "the reason is told";
    EXPECT_EQ(ports.devicePath(0), "/dev/ttyS0");
    QDir().rmdir(store);
    EXPECT_TRUE(ports.problem().isEmpty()) << "a missing file is no problem";
}

// A chosen port that cannot be written to the settings file is told, not
// silently forgotten; the next choice that is written clears it.
TEST_F(LinkWindow, ChoiceThatCannotBeSavedIsAProblemOfThePortEntries) {
    StoredPorts ports;
    {
        FileSizeLimit full(0);
        ASSERT_TRUE(full.active());
        ports.remember(3);
    }
    EXPECT_EQ(ports.problem(), "No se puede guardar el puerto elegido en el archivo de configuración " +
                                   regStoreFile("HKEY_CURRENT_USER") +
                                   ": el próximo arranque usará el anterior.");
    ports.remember(3);
    EXPECT_TRUE(ports.problem().isEmpty());
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 3);
}
