#include "app/main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/fleet_view.h"
#include "fleet/fleet_settings.h"
#include "panel/send_cmd_form.h"
#include "platform/app_dir.h"
#include "platform/baud_rate.h"
#include "platform/named_colours.h"
#include "platform/text.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "ui/fonts.h"
#include "ui/repeat_guard.h"

using namespace quorvin;

bool TOpenDialog::execute(QWidget* parent) {
    const auto file = dialogs().chooseFile(parent, Filter);
    if (!file) return false;
    FileName = *file;
    return true;
}

namespace {

// The received view's height until the operator moves the splitter, and
// where the choice is kept.
constexpr int kSmsViewHeight = 251;
constexpr const char* kWindowSection = "WINDOW";
constexpr const char* kSmsViewHeightValue = "SmsViewHeight";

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

constexpr qsizetype kTooltipColumns = 64;

}  // namespace

// The lamp's tooltip as rich text that shows the plain text verbatim (a path
// or a process name is data, and a tooltip that looks like markup would be
// interpreted), broken at blanks into lines of about kTooltipColumns
// characters; a longer word, such as a device path, keeps a line of its own.
QString lampTooltipText(const QString& plain) {
    QStringList lines;
    for (const QString& paragraph : plain.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > kTooltipColumns) {
                lines << line;
                line.clear();
            }
            if (!line.isEmpty()) line += QLatin1Char(' ');
            line += word;
        }
        lines << line;
    }
    // Lines that do not wrap: the tooltip then takes the width of the longest
    // instead of breaking a path at its slashes.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>")
        .arg(lines.join(QLatin1Char('\n')).toHtmlEscaped());
}

namespace {

// The folder of the program file, or of the running executable.
QString programFolder(const QString& executablePath) {
    const QString exe = executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath;
    return QString::fromStdString(appDirFromExecutablePath(exe.toStdString()));
}

}  // namespace

TMainForm::TMainForm(QWidget* owner, QString executablePath, std::unique_ptr<ModemPort> port)
    : QWidget(owner),
      station_(std::make_unique<Station>(programFolder(executablePath), static_cast<StationView&>(*this),
                                         std::move(port))) {
    setWindowTitle(QApplication::applicationName());
    setFont(sansFont(11, false));
    resize(800, 600);
    buildTrafficLog();
    buildControlPanel();
    buildReceivedLists();
    layOut();
    setTabOrders();
    wireControls();
    centreOnScreen();
}

void TMainForm::buildTrafficLog() {
    Memo1 = new ColouredLog(this);
    Memo1->setFont(monoFont());
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Memory stays flat however long the program runs; the day files keep all.
    Memo1->document()->setMaximumBlockCount(std::max(1, station_->trafficRecord().settings().screenLines));
}

// The panel of the window definition: its controls at their own positions.
void TMainForm::buildControlPanel() {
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

    RxSendMsg = new QLineEdit(Panel1);
    RxSendMsg->setGeometry(4, 52, 541, 21);
    RxSendMsg->setFont(monoFont());
    RxSendMsg->setReadOnly(true);
    {
        QPalette p = RxSendMsg->palette();
        p.setColor(QPalette::Base, QColor(255, 255, 128));
        RxSendMsg->setPalette(p);
    }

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
    BSendCmd = makeButton(Panel1, QStringLiteral("Enviar Comando"), {620, 52, 117, 21});
}

// The received messages with their search box and, when the station asks for
// status reports, the sent messages under a tab of their own; the signal plot.
void TMainForm::buildReceivedLists() {
    Memo2 = new SmsLogView(station_->smsLog(), this);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long lines wrap
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SmsFinder1 = new SmsFinder(
        station_->smsLog(), Memo2,
        [this](const QString& line, bool ok) { station_->addTrafficLine(line, ok ? rgb::kNavy : rgb::kRed); },
        this);

    SignalPlot1 = new SignalPlot(station_->signalHistory(), this);
    SignalPlot1->setFixedHeight(40);

    if (station_->deliveryReports().policy() == ReportPolicy::Never) return;
    SentList1 = new SentListView(
        station_->deliveryReports().book(), [this] { return ComComboBox1->currentText().toStdString(); },
        [] { return QDateTime::currentSecsSinceEpoch(); }, overdueSecondsFromStore(),
        [this](const QString& line, bool ok) { station_->addTrafficLine(line, ok ? rgb::kNavy : rgb::kRed); },
        this);
    ListTabs = new QTabWidget(this);
    ListTabs->setFont(uiFont());
    ListTabs->setDocumentMode(true);
    ListTabs->addTab(SmsFinder1, QStringLiteral("Recibidos"));
    ListTabs->addTab(SentList1, QStringLiteral("Enviados"));
}

// Under the panel: "SEÑAL", the buttons of the plot's span (1, 6 or 24
// hours, 24 at start), the plot and the format messages go in.
QLayout* TMainForm::buildSignalRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 2);
    auto* caption = new QLabel(QString::fromUtf8("SEÑAL"), this);
    caption->setFont(uiFont());
    row->addWidget(caption);
    auto* spans = new QButtonGroup(this);
    for (std::size_t i = 0; i < SignalSpans.size(); ++i) {
        const int hours = SignalPlot::kSpans[i];
        auto* button = new QToolButton(this);
        button->setText(QStringLiteral("%1 h").arg(hours));
        button->setFont(uiFont());
        button->setCheckable(true);
        button->setChecked(hours == SignalPlot1->spanHours());
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(
            QString::fromUtf8("La señal de las últimas %1")
                .arg(hours == 1 ? QStringLiteral("hora") : QStringLiteral("%1 horas").arg(hours)));
        spans->addButton(button);
        row->addWidget(button);
        SignalSpans[i] = button;
    }
    row->addWidget(SignalPlot1, 1);
    // How messages go, always in sight: MODEM\Format, read at start.
    const bool pdu = station_->messageFormat() == MessageFormat::Pdu;
    FormatMark = new QLabel(pdu ? QStringLiteral("SMS: PDU") : QStringLiteral("SMS: Texto"), this);
    FormatMark->setFont(uiFont());
    FormatMark->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FormatMark->setToolTip(
        pdu ? QString::fromUtf8("Modo PDU (MODEM\\Format = PDU): Unicode, remitentes con nombre y SMS "
                                "largos se leen y se envían enteros.")
            : QString::fromUtf8("Modo texto (el de siempre): los SMS en Unicode o en partes llegan en "
                                "hexadecimal. MODEM\\Format = PDU en la configuración los lee enteros."));
    row->addWidget(FormatMark);
    return row;
}

// The panel, the signal row, and the traffic log over the received messages
// in a splitter: the operator shares the height between them; the traffic
// log takes what the window gains.
void TMainForm::layOut() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addLayout(buildSignalRow());
    MemoSplitter = new QSplitter(Qt::Vertical, this);
    MemoSplitter->setChildrenCollapsible(false);
    MemoSplitter->addWidget(Memo1);
    MemoSplitter->addWidget(ListTabs ? static_cast<QWidget*>(ListTabs) : SmsFinder1);
    MemoSplitter->setStretchFactor(0, 1);
    MemoSplitter->setStretchFactor(1, 0);
    layout->addWidget(MemoSplitter, 1);
    setSmsViewHeight(kSmsViewHeight);
    // Stored once the operator has let go, not at every step of a drag.
    splitterSave_ = new QTimer(this);
    splitterSave_->setSingleShot(true);
    splitterSave_->setInterval(400);
}

void TMainForm::setTabOrders() {
    setTabOrder(Memo1, InSendMsg);
    setTabOrder(InSendMsg, BSendMsg);
    setTabOrder(BSendMsg, BSendFile);
    setTabOrder(BSendFile, BClrMemo);
    setTabOrder(BClrMemo, ComComboBox2);
    setTabOrder(ComComboBox2, RxSendMsg);
    setTabOrder(RxSendMsg, BClrSms);
    setTabOrder(BClrSms, BSendCmd);
    setTabOrder(BSendCmd, SmsFinder1->InSearch);
    setTabOrder(SmsFinder1->InSearch, SmsFinder1->BExport);
    setTabOrder(SmsFinder1->BExport, Memo2);
    if (SentList1) {
        setTabOrder(Memo2, SentList1->InSearch);
        setTabOrder(SentList1->InSearch, SentList1->BExport);
        setTabOrder(SentList1->BExport, SentList1->Table);
    }
}

// Every handler run from an event shows what escapes it (the station guards
// its own tick).
void TMainForm::wireControls() {
    connect(BClrMemo, &QPushButton::clicked, this, [this] { guarded(this, [this] { bClrMemoClick(); }); });
    connect(BSendMsg, &QPushButton::clicked, this, [this] { guarded(this, [this] { bSendMsgClick(); }); });
    connect(BSendCmd, &QPushButton::clicked, this, [this] { guarded(this, [this] { bSendCmdClick(); }); });
    connect(BSendFile, &QPushButton::clicked, this, [this] { guarded(this, [this] { bSendFileClick(); }); });
    connect(BClrSms, &QPushButton::clicked, this, [this] { guarded(this, [this] { bClrSmsClick(); }); });
    // Only the operator's picks change the port, not selections made by code.
    connect(ComComboBox1, &QComboBox::activated, this,
            [this] { guarded(this, [this] { comComboBox1Change(); }); });
    connect(ComComboBox2, &QComboBox::activated, this,
            [this](int index) { guarded(this, [this, index] { comComboBox2Change(index); }); });
    // Enter in the command box presses the window's default button, once
    // per press: a held key's repeats are dropped.
    new RepeatedEnterGuard(this);
    InSendMsg->installEventFilter(this);
    connect(InSendMsg, &QLineEdit::returnPressed, this, [this] {
        if (BSendMsg->isEnabled()) BSendMsg->click();
    });
    connect(RxSendMsg, &QLineEdit::returnPressed, this, [this] {
        if (BSendMsg->isEnabled()) BSendMsg->click();
    });
    for (std::size_t i = 0; i < SignalSpans.size(); ++i) {
        const int hours = SignalPlot::kSpans[i];
        connect(SignalSpans[i], &QToolButton::clicked, this,
                [this, hours] { SignalPlot1->setSpanHours(hours); });
    }
    connect(splitterSave_, &QTimer::timeout, this, [this] { saveWindowSettings(); });
    connect(MemoSplitter, &QSplitter::splitterMoved, splitterSave_, qOverload<>(&QTimer::start));
    refreshPortTooltips();
    auto* fleet = new QShortcut(QKeySequence(Qt::Key_F8), this);
    connect(fleet, &QShortcut::activated, this, [this] { guarded(this, [this] { openFleetView(); }); });
}

// Centred on the screen when first shown.
void TMainForm::centreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// The station goes first: it still tells the window what happens as it
// closes.
TMainForm::~TMainForm() {
    station_.reset();
    fleetView_.reset();
}

FleetView* TMainForm::openFleetView() {
    const quorvin::FleetSettings fleet = quorvin::readFleetSettings();
    if (!fleet.on()) {
        dialogs().showMessage(
            this,
            QString::fromStdString(fleet.error.empty() ? "No hay base de datos de flota configurada (valor "
                                                         "\"Database\" de la sección FLEET)"
                                                       : fleet.error));
        return nullptr;
    }
    if (!fleetView_) fleetView_ = std::make_unique<FleetView>(fleet.database);
    fleetView_->show();
    fleetView_->raise();
    return fleetView_.get();
}

void TMainForm::formCreate() {
    restoreWindowSettings();
    restoreSerialSettings();
}

void TMainForm::restoreWindowSettings() {
    const int height = appRegReadDword(kWindowSection, kSmsViewHeightValue);
    setSmsViewHeight(height > 0 ? height : kSmsViewHeight);
}

void TMainForm::saveWindowSettings() {
    splitterSave_->stop();
    appRegWriteDword(kWindowSection, kSmsViewHeightValue, smsViewHeight());
}

int TMainForm::smsViewHeight() const { return MemoSplitter->sizes().value(1); }

void TMainForm::setSmsViewHeight(int height) {
    // The splitter keeps the two heights and gives what the window gains or
    // loses to the traffic log (its stretch factor).
    const int total = std::max(MemoSplitter->height(), height + Memo1->minimumSizeHint().height());
    MemoSplitter->setSizes({total - height, height});
}

void TMainForm::bClrSmsClick() { station_->clearLog(QDateTime::currentDateTime()); }

void TMainForm::refreshPortTooltips() {
    for (int i = 0; i < ComComboBox1->count(); ++i)
        ComComboBox1->setItemData(i, QString::fromStdString(portDevicePath(i)), Qt::ToolTipRole);
}

// The log is loaded and the kept port opened at its kept speed; the lists
// show them (an index outside the list selects nothing and opens nothing).
void TMainForm::restoreSerialSettings() {
    const SerialChoice choice = station_->start(ComComboBox1->count());
    ComComboBox1->setCurrentIndex(choice.port);
    if (choice.baud) ComComboBox2->setCurrentIndex(*choice.baud);
    refreshPortTooltips();
}

void TMainForm::comComboBox1Change() { station_->choosePort(ComComboBox1->currentIndex()); }

void TMainForm::comComboBox2Change(int index) {
    if (index < 0) return;
    station_->chooseBaud(static_cast<BaudRate>(index));
}

void TMainForm::formClose() {
    if (splitterSave_->isActive()) saveWindowSettings();
    station_->close();
    QCoreApplication::quit();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    guarded(this, [this] { formClose(); });
    event->accept();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != InSendMsg || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
    std::optional<QString> recalled;
    if (key->key() == Qt::Key_Up)
        recalled = station_->history().older(InSendMsg->text());
    else if (key->key() == Qt::Key_Down)
        recalled = station_->history().newer(InSendMsg->text());
    else
        return false;
    if (recalled) InSendMsg->setText(*recalled);
    return true;
}

void TMainForm::bClrMemoClick() {
    Memo1->clear();
    station_->clearTrafficScreen();  // the day files keep the lines
}

TFormSendCmd* TMainForm::createCommandPanel() {
    auto* panel = new TFormSendCmd(this, *station_, station_->presetFile());
    panel->setVisible(false);
    commandPanel_ = panel;
    return panel;
}

TFormSendCmd* TMainForm::commandPanel() const {
    return commandPanel_ && commandPanel_->isVisible() ? commandPanel_.data() : nullptr;
}

void TMainForm::bSendCmdClick() { station_->requestCommandPanel(); }

void TMainForm::bSendMsgClick() { station_->requestTypedCommand(); }

void TMainForm::timerProc1000Timer() { station_->tick(); }

void TMainForm::bSendFileClick() { station_->requestScriptFile(); }

// The box is emptied for the next command; the history keeps this one.
std::optional<QString> TMainForm::takeTypedCommand() {
    const QString command = InSendMsg->text();
    InSendMsg->clear();
    return command;
}

void TMainForm::showTypedCommandRunning(bool running) { BSendMsg->setEnabled(!running); }

std::optional<QString> TMainForm::chooseScriptFile() {
    if (!OpenDialog1.execute(this)) return std::nullopt;
    Memo1->setFocus();
    return OpenDialog1.FileName;
}

void TMainForm::scriptFileEnded() { InSendMsg->setFocus(); }

void TMainForm::showCommandPanel() { createCommandPanel()->exec(); }  // deletes itself on closing

void TMainForm::showScriptRunning(bool running, int lineCount) {
    BSendFile->setText(running ? QStringLiteral("Cancelar") : QStringLiteral("Enviar Archivo"));
    BSendMsg->setEnabled(!running);
    if (running) {
        ProgressBar1->setRange(0, lineCount);
        ProgressBar1->setValue(0);
        ProgressBar1->show();
    } else {
        ProgressBar1->hide();
    }
}

void TMainForm::showScriptProgress(int lineIndex) { ProgressBar1->setValue(lineIndex); }

void TMainForm::smsLogAppended() {
    Memo2->appended();
    SmsFinder1->appended();
    if (isActiveWindow()) return;
    ++unseenMessages_;
    showUnseenMessages();
    QApplication::alert(this);
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && unseenMessages_ > 0) {
        unseenMessages_ = 0;
        showUnseenMessages();
    }
}

void TMainForm::showUnseenMessages() {
    const QString name = QApplication::applicationName();
    setWindowTitle(unseenMessages_ == 0 ? name : QStringLiteral("%1 (%2)").arg(name).arg(unseenMessages_));
}

void TMainForm::smsLogReloaded() {
    Memo2->reload();
    SmsFinder1->reloaded();
}
void TMainForm::showError(const QString& text) { dialogs().showError(this, text); }

QColor TMainForm::lampColour() const { return LedComSts->palette().color(QPalette::Window); }

void TMainForm::setLamp(const QColor& colour) {
    QPalette p = LedComSts->palette();
    p.setColor(QPalette::Window, colour);
    LedComSts->setPalette(p);
}

void TMainForm::showTrafficLine(const TrafficLine& line) {
    Memo1->addLine(trafficTime(line.time) + QLatin1Char(' ') + shownTrafficText(line.text),
                   QColor(QRgb{line.colour}));
}

void TMainForm::showOutcome(std::string_view text) { RxSendMsg->setText(fromCp1252(text)); }

void TMainForm::showLink(Lamp lamp, const QString& why) {
    switch (lamp) {
        case Lamp::Red:
            setLamp(clRed);
            break;
        case Lamp::Yellow:
            setLamp(clYellow);
            break;
        case Lamp::Lime:
            setLamp(clLime);
            break;
    }
    LedComSts->setToolTip(lampTooltipText(why));
    SignalPlot1->update();
}

void TMainForm::showSignalCaption(const std::string& caption) {
    InSgLevel->setText(fromCp1252(caption));
    SignalPlot1->update();
}
