#include "app/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/app_dir.h"
#include "platform/text.h"

using namespace quorvin;

TMainForm* MainForm = nullptr;
std::string AppDir;

QFont uiFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(8);
    f.setBold(true);
    return f;
}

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
    setFont(uiFont());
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
    ComComboBox2->setToolTip(QStringLiteral("BaudRate"));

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

    Memo2 = new QPlainTextEdit(this);
    Memo2->setFont(monoFont());
    Memo2->setReadOnly(true);
    Memo2->setUndoRedoEnabled(false);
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

    // Wiring: every handler run from an event shows what escapes it.
    ComPort->OnRxChar = [this] { ComPortRxChar(); };
    TimerRxFt->OnTimer = [this] { TimerRxFtTimer(); };
    TimerProc1000->OnTimer = [this] { guarded(this, [this] { TimerProc1000Timer(); }); };
    connect(BClrMemo, &QPushButton::clicked, this, [this] { guarded(this, [this] { BClrMemoClick(); }); });
    connect(BSendMsg, &QPushButton::clicked, this, [this] { guarded(this, [this] { BSendMsgClick(); }); });
    connect(BSendCmd, &QPushButton::clicked, this, [this] { guarded(this, [this] { BSendCmdClick(); }); });
    // Enter in the command box presses the window's default button.
    connect(InSendMsg, &QLineEdit::returnPressed, this, [this] {
        if (BSendMsg->isEnabled()) BSendMsg->click();
    });
    connect(RxSendMsg, &QLineEdit::returnPressed, this, [this] {
        if (BSendMsg->isEnabled()) BSendMsg->click();
    });

    MainForm = this;
    PollTicks = 0;
    PurgePending = false;

    // Centre on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

TMainForm::~TMainForm() {
    TimerRxFt->setEnabled(false);
    ComPort->Close();
}

void TMainForm::FormCreate() {
    const QString exe = executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_;
    AppDir = appDirFromExecutablePath(exe.toStdString());
}

void TMainForm::FormClose() {
    BSendFile->Tag = 0;
    TimerRxFt->setEnabled(false);
    ComPort->Close();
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

void TMainForm::BSendCmdClick() {}

void TMainForm::BSendMsgClick() {
    BSendMsg->Tag = 1;
    if (!TimerProc1000->Enabled()) return;  // a cycle runs: sent at its end
    BSendMsg->Tag = 0;
    BSendMsg->setEnabled(false);
    SendAndWait(toCp1252(InSendMsg->text()), true, true, kCommandTimeoutMs);
    BSendMsg->setEnabled(true);
}

void TMainForm::TimerProc1000Timer() {}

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
