#include "app/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/main_form_hosts.h"
#include "panel/send_cmd_form.h"
#include "platform/app_dir.h"
#include "platform/baud_rate.h"
#include "platform/text.h"
#include "script/script_interpreter.h"
#include "settings/port_names.h"
#include "settings/registry.h"

using namespace quorvin;

TMainForm* MainForm = nullptr;
std::string AppDir;

QFont sansFont(int pixelSize, bool bold) {
    // The "MS Sans Serif" of fonts-wine is a bitmap font: it draws regular text
    // at its small sizes only. Bold and large text take the Arial-metric
    // Liberation Sans instead.
    const bool bitmapOnly = !QFontDatabase::isScalable(QStringLiteral("MS Sans Serif"));
    QFont f(bitmapOnly && (bold || pixelSize > 13) ? QStringLiteral("Liberation Sans")
                                                   : QStringLiteral("MS Sans Serif"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// 8 points on the original's 96-dpi screens.
QFont uiFont() { return sansFont(11, true); }

QFont monoFont(int pointSize) {
    QFont f(QStringLiteral("Courier New"));
    f.setPointSize(pointSize);
    f.setBold(true);
    f.setStyleHint(QFont::Monospace);
    return f;
}

void registerBundledFonts() {
    // fonts-wine keeps its files outside fontconfig's path.
    const QString msSansSerif = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    if (QFile::exists(msSansSerif)) QFontDatabase::addApplicationFont(msSansSerif);
}

QIcon appIcon() {
    // 32 by 32: a modem with its lamp lit and an antenna.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3b, 0x4a, 0x5a));
    p.drawRoundedRect(QRectF(3, 13, 26, 16), 2.5, 2.5);
    p.drawRect(QRectF(22, 3, 2, 10));
    p.setBrush(QColor(0xd8, 0xf0, 0xd8));
    p.drawRect(QRectF(6, 16, 14, 5));
    p.setBrush(clLime);
    p.drawEllipse(QPointF(24, 18.5), 2.5, 2.5);
    p.setPen(QPen(QColor(0x00, 0xaa, 0x88), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(18, 2, 10, 6), 0, 180 * 16);
    return QIcon(pixmap);
}

bool TOpenDialog::Execute(QWidget* parent) {
    const auto file = dialogs().chooseFile(parent, Filter);
    if (!file) return false;
    FileName = *file;
    return true;
}

namespace {

QLabel* makeLabel(QWidget* parent, const QString& text, QRect geometry, bool sunken) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setFont(uiFont());
    if (sunken) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

TButton* makeButton(QWidget* parent, const QString& caption, QRect geometry) {
    auto* button = new TButton(caption, parent);
    button->setGeometry(geometry);
    button->setFont(uiFont());
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TMainForm::TMainForm(QWidget* owner, QString executablePath)
    : QWidget(owner), executablePath_(std::move(executablePath)) {
    setWindowTitle(QApplication::applicationName());
    setFont(sansFont(11, false));
    resize(800, 600);

    Memo1 = new ColouredLog(this);
    Memo1->setFont(monoFont());
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(77);

    StaticText1 = makeLabel(Panel1, QStringLiteral("PUERTO SERIE"), {4, 8, 97, 13}, false);

    InSendMsg = new QLineEdit(Panel1);
    InSendMsg->setGeometry(4, 28, 541, 21);
    InSendMsg->setFont(monoFont());

    ComComboBox1 = new QComboBox(Panel1);
    ComComboBox1->setGeometry(100, 4, 69, 21);
    ComComboBox1->setFont(uiFont());
    ComComboBox1->setFocusPolicy(Qt::ClickFocus);
    for (int i = 1; i <= 20; ++i) ComComboBox1->addItem(QStringLiteral("COM%1").arg(i));

    BSendFile = makeButton(Panel1, QStringLiteral("Enviar Archivo"), {620, 28, 117, 21});

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setGeometry(4, 28, 541, 21);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    ProgressBar1->hide();

    BSendMsg = makeButton(Panel1, QStringLiteral("Enviar AT"), {548, 52, 69, 21});
    BSendMsg->setDefault(true);
    BClrMemo = makeButton(Panel1, QStringLiteral("Borrar Log"), {548, 4, 69, 21});

    ComComboBox2 = new QComboBox(Panel1);
    ComComboBox2->setGeometry(168, 4, 73, 21);
    ComComboBox2->setFont(uiFont());
    ComComboBox2->setToolTip(QStringLiteral("BaudRate"));
    for (std::string_view text : kBaudRateTexts) ComComboBox2->addItem(QString::fromLatin1(text));
    ComComboBox2->setCurrentIndex(br115200);

    LedComSts = makeLabel(Panel1, QString(), {240, 4, 21, 21}, true);
    LedComSts->setAutoFillBackground(true);
    setLamp(clRed);

    ComPort = new SerialPort(this);
    TimerRxFt = new Timer(1000, false, this);

    RxSendMsg = new QLineEdit(Panel1);
    RxSendMsg->setGeometry(4, 52, 541, 21);
    RxSendMsg->setFont(monoFont());
    RxSendMsg->setReadOnly(true);
    {
        QPalette p = RxSendMsg->palette();
        p.setColor(QPalette::Base, QColor(255, 255, 128));
        RxSendMsg->setPalette(p);
    }

    TimerProc1000 = new Timer(1000, true, this);

    StaticText2 = makeLabel(Panel1, QString::fromUtf8("NIVEL DE SEÑAL"), {268, 8, 105, 17}, true);
    InSgLevel = makeLabel(Panel1, QString(), {372, 8, 61, 17}, true);
    InSgLevel->setAutoFillBackground(true);
    {
        QPalette p = InSgLevel->palette();
        p.setColor(QPalette::Window, Qt::white);
        InSgLevel->setPalette(p);
    }
    StaticText4 = makeLabel(Panel1, QStringLiteral("dBm"), {432, 8, 33, 17}, true);
    BClrSms = makeButton(Panel1, QStringLiteral("Borrar SMS"), {620, 4, 117, 21});

    Memo2 = new SmsLogView(smsLog_, this);
    Memo2->setFixedHeight(251);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    BSendCmd = makeButton(Panel1, QStringLiteral("Enviar Comando"), {620, 52, 117, 21});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Memo2);

    setTabOrder(Memo1, InSendMsg);
    setTabOrder(InSendMsg, BSendMsg);
    setTabOrder(BSendMsg, BSendFile);
    setTabOrder(BSendFile, BClrMemo);
    setTabOrder(BClrMemo, ComComboBox2);
    setTabOrder(ComComboBox2, RxSendMsg);
    setTabOrder(RxSendMsg, BClrSms);
    setTabOrder(BClrSms, BSendCmd);
    setTabOrder(BSendCmd, Memo2);

    channel_ = std::make_unique<ModemChannel>(*ComPort, *TimerRxFt, *this, static_cast<TrafficView&>(*this));
    hosts_ = std::make_unique<MainFormHosts>(*this);
    channel_->receivePath().setInspector(&hosts_->capture);

    // Wiring: every handler run from an event shows what escapes it.
    ComPort->OnRxChar = [this] { ComPortRxChar(); };
    TimerRxFt->OnTimer = [this] { TimerRxFtTimer(); };
    TimerProc1000->OnTimer = [this] { guarded(this, [this] { TimerProc1000Timer(); }); };
    connect(BClrMemo, &QPushButton::clicked, this, [this] { guarded(this, [this] { BClrMemoClick(); }); });
    connect(BSendMsg, &QPushButton::clicked, this, [this] { guarded(this, [this] { BSendMsgClick(); }); });
    connect(BSendCmd, &QPushButton::clicked, this, [this] { guarded(this, [this] { BSendCmdClick(); }); });
    connect(BSendFile, &QPushButton::clicked, this, [this] { guarded(this, [this] { BSendFileClick(); }); });
    connect(BClrSms, &QPushButton::clicked, this, [this] { guarded(this, [this] { BClrSmsClick(); }); });
    // Only the operator's picks change the port, not selections made by code.
    connect(ComComboBox1, &QComboBox::activated, this,
            [this] { guarded(this, [this] { ComComboBox1Change(); }); });
    connect(ComComboBox2, &QComboBox::activated, this,
            [this](int index) { guarded(this, [this, index] { ComComboBox2Change(index); }); });
    // Enter in the command box presses the window's default button.
    connect(InSendMsg, &QLineEdit::returnPressed, this, [this] {
        if (BSendMsg->isEnabled()) BSendMsg->click();
    });
    connect(RxSendMsg, &QLineEdit::returnPressed, this, [this] {
        if (BSendMsg->isEnabled()) BSendMsg->click();
    });

    MainForm = this;
    refreshPortTooltips();

    // Centre on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

TMainForm::~TMainForm() {
    TimerRxFt->setEnabled(false);
    ComPort->Close();
    channel_->receivePath().setInspector(nullptr);
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
    const QString exe = executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_;
    AppDir = appDirFromExecutablePath(exe.toStdString());
    LoadSmsLog();
    RestoreSerialSettings();
}

QString TMainForm::smsLogPath() const { return QString::fromStdString(appFilePath(AppDir, "rxsms.dat")); }

void TMainForm::LoadSmsLog() {
    QString error;
    switch (smsLog_.load(smsLogPath(), &error)) {
        case SmsLog::LoadOutcome::Loaded:
            break;
        case SmsLog::LoadOutcome::Missing:
            // Without a log file no received message could be kept: start-up
            // stops here, with the port left closed.
            if (!smsLog_.save(smsLogPath(), &error))
                throw std::runtime_error(QStringLiteral("No se puede crear %1: %2")
                                             .arg(smsLogPath(), error)
                                             .toLocal8Bit()
                                             .toStdString());
            break;
        case SmsLog::LoadOutcome::Unreadable:
            // The file is left untouched; new messages are shown but not saved.
            Memo1->addLine(QStringLiteral("%1 (no se guardarán los SMS recibidos)").arg(error), clRed);
            break;
    }
    Memo2->reload();
}

void TMainForm::LogReceivedSms(const std::string& sender, const std::string& stamp, const std::string& body) {
    const std::string entry = formatSmsEntry(sender, stamp, body);
    smsLog_.append(entry);
    Memo2->appended();
    SaveSmsLog();
}

bool TMainForm::SaveSmsLog() {
    QString error;
    if (smsLog_.save(smsLogPath(), &error)) {
        smsSaveFailureShown_ = false;
        return true;
    }
    // Told once; the entries stay in the log and the next good save writes them.
    if (!smsSaveFailureShown_) {
        Memo1->addLine(QStringLiteral("No se pudo guardar %1: %2").arg(smsLogPath(), error), clRed);
        smsSaveFailureShown_ = true;
    }
    return false;
}

void TMainForm::BClrSmsClick() {
    smsLog_.clear();
    Memo2->reload();
    SaveSmsLog();
}

void TMainForm::refreshPortTooltips() {
    for (int i = 0; i < ComComboBox1->count(); ++i)
        ComComboBox1->setItemData(i, QString::fromStdString(portDevicePath(i)), Qt::ToolTipRole);
}

void TMainForm::RestoreSerialSettings() {
    const int index = AppRegReadDword("COMM", "Port");
    // An index outside the list selects nothing and opens nothing.
    ComComboBox1->setCurrentIndex(index >= 0 && index < ComComboBox1->count() ? index : -1);
    const std::string rate = AppRegReadString("COMM", "BaudRate");
    if (!rate.empty()) {
        const BaudRate baud = StrToBaudRate(rate);
        ComPort->setBaudRate(baudRateValue(baud));
        ComComboBox2->setCurrentIndex(baud);
    }
    refreshPortTooltips();
    ComComboBox1Change();
}

void TMainForm::ComComboBox1Change() {
    setLamp(clRed);
    ComPort->Close();
    channel_->receivePath().restartLink();
    const int index = ComComboBox1->currentIndex();
    ComPort->setDevice(portDevicePath(index));
    if (!ComPort->Open()) return;  // no message: the lamp stays red
    setLamp(clYellow);
    AppRegWriteDword("COMM", "Port", index);
}

void TMainForm::ComComboBox2Change(int index) {
    if (index < 0) return;
    if (!ComPort->setBaudRate(baudRateValue(static_cast<BaudRate>(index))))
        throw std::runtime_error("No se puede cambiar la velocidad del puerto");
}

void TMainForm::FormClose() {
    BSendFile->Tag = 0;
    TimerRxFt->setEnabled(false);
    ComPort->Close();
    // A message being listed when the window closes has been marked read by
    // the modem: log the lines that came in whole rather than lose it.
    channel_->receivePath().restartLink();
    QCoreApplication::quit();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    guarded(this, [this] { FormClose(); });
    event->accept();
}

int TMainForm::SendAndWait(const std::string& command, bool logReplies, bool appendCrLf, int timeoutMs) {
    return channel_->SendAndWait(command, logReplies, appendCrLf, timeoutMs);
}

void TMainForm::ComPortRxChar() { channel_->ComPortRxChar(); }
void TMainForm::TimerRxFtTimer() { channel_->TimerRxFtTimer(); }

void TMainForm::BClrMemoClick() { Memo1->clear(); }

void TMainForm::BSendCmdClick() {
    if (!FormSendCmd) ShowAppForm<TFormSendCmd>(true);
}

void TMainForm::BSendMsgClick() {
    BSendMsg->Tag = 1;
    if (!TimerProc1000->Enabled()) return;  // a cycle runs: sent at its end
    BSendMsg->Tag = 0;
    BSendMsg->setEnabled(false);
    SendAndWait(toCp1252(InSendMsg->text()), true, true, kCommandTimeoutMs);
    BSendMsg->setEnabled(true);
}

void TMainForm::TimerProc1000Timer() { hosts_->supervisor.tick(); }

void TMainForm::PollSmsStorage() { hosts_->supervisor.PollSmsStorage(); }

void TMainForm::BSendFileClick() {
    TimerRxFt->setEnabled(false);  // ends any wait in progress as a timeout
    if (BSendFile->Tag != 0) {
        BSendFile->setText(QStringLiteral("Enviar Archivo"));
        ProgressBar1->hide();
        BSendFile->Tag = 0;
        BSendMsg->setEnabled(true);
        return;
    }
    if (!TimerProc1000->Enabled()) return;  // a supervision cycle runs
    if (!OpenDialog1.Execute(this)) return;

    // Any failure ends the run silently, with the same clean-up.
    try {
        if (const auto lines = loadScriptFile(OpenDialog1.FileName)) {
            Memo1->setFocus();
            BSendFile->Tag = 1;
            BSendMsg->setEnabled(false);
            BSendFile->setText(QStringLiteral("Cancelar"));
            ProgressBar1->setRange(0, static_cast<int>(lines->size()));
            ProgressBar1->setValue(0);
            ProgressBar1->show();
            runScriptLines(*lines, hosts_->script);
        }
    } catch (...) {
    }
    BSendFile->setText(QStringLiteral("Enviar Archivo"));
    ProgressBar1->hide();
    BSendFile->Tag = 0;
    BSendMsg->setEnabled(true);
    InSendMsg->setFocus();
}

QColor TMainForm::lampColour() const { return LedComSts->palette().color(QPalette::Window); }

void TMainForm::setLamp(const QColor& colour) {
    QPalette p = LedComSts->palette();
    p.setColor(QPalette::Window, colour);
    LedComSts->setPalette(p);
}

void TMainForm::addTrafficLine(std::string_view line, LogColour colour) {
    switch (colour) {
        case LogColour::Sent:
            Memo1->addLine(line, clGreen);
            return;
        case LogColour::Reply:
            Memo1->addLine(line, clTeal);
            return;
        case LogColour::Failure:
            Memo1->addLine(line, clRed);
            return;
        case LogColour::Message:
            Memo1->addLine(line, clFuchsia);
            return;
    }
}

void TMainForm::showOutcome(std::string_view text) { RxSendMsg->setText(fromCp1252(text)); }

void SupervisionAdapter::showLamp(Lamp lamp) {
    switch (lamp) {
        case Lamp::Red:
            form_.setLamp(clRed);
            return;
        case Lamp::Yellow:
            form_.setLamp(clYellow);
            return;
        case Lamp::Lime:
            form_.setLamp(clLime);
            return;
    }
}

void CaptureAdapter::showSignalCaption(const std::string& caption) {
    form_.InSgLevel->setText(fromCp1252(caption));
}
