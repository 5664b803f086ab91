// The main window: the controls of the window definition, laid out, and the
// event handlers, which turn the operator's clicks into station requests.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "app/sent_list_view.h"
#include "app/signal_plot.h"
#include "app/sms_finder.h"
#include "app/sms_log_view.h"
#include "station/station.h"
#include "ui/widgets.h"

class TMainForm;
class TFormSendCmd;
class FleetView;

// The lamp's tooltip for a plain text: shown verbatim, never as markup.
QString lampTooltipText(const QString& plain);

// The script file dialog: one filter, shown through the dialog service.
struct TOpenDialog {
    QString Filter = QStringLiteral("Archivos de texto (*.txt *.TXT)");
    QString FileName;
    bool execute(QWidget* parent);
};

// The window only displays: its station runs the modem, keeps the traffic
// record and tells it what to show through the station's view; the
// operator's clicks become the station's requests.
class TMainForm : public QWidget, private quorvin::StationView {
    Q_OBJECT
public:
    // `executablePath` names the program file whose folder holds rxsms.dat
    // and command.txt; empty means the running executable. The station's
    // port: the serial port unless one is given (a port in memory, say).
    explicit TMainForm(QWidget* owner = nullptr, QString executablePath = {},
                       std::unique_ptr<quorvin::ModemPort> port = nullptr);
    ~TMainForm() override;

    // F8: the fleet view in a window of its own, when the settings name a
    // fleet's database (otherwise a message says so); null then.
    FleetView* openFleetView();

    // Components of the window definition, in its order. The port and the
    // one-second timer are the station's (station().port(), tickTimer()).
    quorvin::ColouredLog* Memo1 = nullptr;
    QWidget* Panel1;
    QLabel* StaticText1;
    QLineEdit* InSendMsg;
    QComboBox* ComComboBox1;
    quorvin::TButton* BSendFile;
    QProgressBar* ProgressBar1;
    quorvin::TButton* BSendMsg;
    quorvin::TButton* BClrMemo;
    QComboBox* ComComboBox2;
    QLabel* LedComSts;
    TOpenDialog OpenDialog1;
    QLineEdit* RxSendMsg;
    QLabel* StaticText2;
    QLabel* InSgLevel;
    QLabel* StaticText4;
    quorvin::TButton* BClrSms;
    SmsLogView* Memo2;
    quorvin::TButton* BSendCmd;
    // Between Memo1 and Memo2; the operator's share is kept in the settings.
    QSplitter* MemoSplitter;
    // Under the panel: the signal over the last hours, and the buttons of
    // its span ("1 h", "6 h", "24 h").
    SignalPlot* SignalPlot1;
    std::array<QToolButton*, 3> SignalSpans;
    // Beside the plot: the format messages go in, "SMS: Texto" or "SMS: PDU".
    QLabel* FormatMark;
    // Memo2 with its search box and "Exportar".
    SmsFinder* SmsFinder1;
    // When the station asks for status reports (MODEM\StatusReports is not
    // Never): SmsFinder1 under the tab "Recibidos" and the sent messages
    // under "Enviados"; null otherwise, and the window is as it always was.
    QTabWidget* ListTabs = nullptr;
    SentListView* SentList1 = nullptr;

    // Start-up and shut-down.
    void formCreate();
    void formClose();
    void restoreSerialSettings();
    // The received view's height: WINDOW\SmsViewHeight, 251 when unset.
    void restoreWindowSettings();
    void saveWindowSettings();
    int smsViewHeight() const;
    void setSmsViewHeight(int height);

    // Serial port selection.
    void comComboBox1Change();
    void comComboBox2Change(int index);

    // Handlers.
    void bClrMemoClick();
    void bSendCmdClick();
    void bSendMsgClick();
    void timerProc1000Timer();
    void bSendFileClick();
    void bClrSmsClick();

    // A command panel on the station's desk, hidden; it deletes itself on
    // closing.
    TFormSendCmd* createCommandPanel();
    // The command panel on screen; null when none is.
    TFormSendCmd* commandPanel() const;

    // The station behind the window.
    quorvin::Station& station() { return *station_; }
    const quorvin::Station& station() const { return *station_; }

    int unseenMessages() const { return unseenMessages_; }

    QColor lampColour() const;
    void setLamp(const QColor& colour);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Looking at the window again clears the count of new messages.
    void changeEvent(QEvent* event) override;
    // Up and Down in the command box recall the session's commands.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's parts: the widgets, where they go, the wiring.
    void buildTrafficLog();
    void buildControlPanel();
    void buildReceivedLists();
    QLayout* buildSignalRow();
    void layOut();
    void setTabOrders();
    void wireControls();
    void centreOnScreen();

    // StationView
    void showTrafficLine(const quorvin::TrafficLine& line) override;
    void showOutcome(std::string_view text) override;
    void showSignalCaption(const std::string& caption) override;
    void showLink(quorvin::Lamp lamp, const QString& why) override;
    void showScriptRunning(bool running, int lineCount) override;
    void showScriptProgress(int lineIndex) override;
    void smsLogAppended() override;
    void smsLogReloaded() override;
    void showError(const QString& text) override;
    // OperatorView
    std::optional<QString> takeTypedCommand() override;
    void showTypedCommandRunning(bool running) override;
    std::optional<QString> chooseScriptFile() override;
    void scriptFileEnded() override;
    void showCommandPanel() override;

    void refreshPortTooltips();

    std::unique_ptr<quorvin::Station> station_;
    std::unique_ptr<FleetView> fleetView_;
    QPointer<TFormSendCmd> commandPanel_;
    // Messages that arrived while the window was not active; the title shows them.
    int unseenMessages_ = 0;
    QTimer* splitterSave_;
    void showUnseenMessages();
};
