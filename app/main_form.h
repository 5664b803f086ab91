// The main window: the controls of the window definition, the exchange state
// of the modem channel, and the event handlers, which forward to the
// behaviour units.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <string>

#include "app/sms_log_view.h"
#include "inbox/sms_log.h"
#include "inbox/supervision.h"
#include "modem/message_capture.h"
#include "modem/modem_channel.h"
#include "modem/receive_path.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "platform/widgets.h"

class TMainForm;
extern TMainForm* MainForm;
extern std::string AppDir;

// The script file dialog: one filter, shown through the dialog service.
struct TOpenDialog {
    QString Filter = QStringLiteral("Text files (*.txt *.TXT)");
    QString FileName;
    bool Execute(QWidget* parent);
};

class MainFormHosts;

class TMainForm : public QWidget,
                  public quorvin::ExchangeState,
                  public quorvin::StoragePressure,
                  public quorvin::CommandChannel,
                  private quorvin::TrafficView {
    Q_OBJECT
public:
    // `executablePath` names the program file whose folder becomes AppDir;
    // empty means the running executable.
    explicit TMainForm(QWidget* owner = nullptr, QString executablePath = {});
    ~TMainForm() override;

    // Components of the window definition, in its order.
    quorvin::ColouredLog* Memo1;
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
    quorvin::SerialPort* ComPort;
    TOpenDialog OpenDialog1;
    quorvin::Timer* TimerRxFt;
    QLineEdit* RxSendMsg;
    quorvin::Timer* TimerProc1000;
    QLabel* StaticText2;
    QLabel* InSgLevel;
    QLabel* StaticText4;
    quorvin::TButton* BClrSms;
    SmsLogView* Memo2;
    quorvin::TButton* BSendCmd;

    // Start-up and shut-down.
    void FormCreate();
    void FormClose();
    void LoadSmsLog();
    void RestoreSerialSettings();

    // Serial port selection.
    void ComComboBox1Change();
    void ComComboBox2Change(int index);

    // The modem channel.
    int SendAndWait(const std::string& command, bool logReplies, bool appendCrLf, int timeoutMs) override;
    bool PromptSeen() const override { return ExchangeState::PromptSeen; }
    void ComPortRxChar();
    void TimerRxFtTimer();

    // Handlers.
    void BClrMemoClick();
    void BSendCmdClick();
    void BSendMsgClick();
    void TimerProc1000Timer();
    void PollSmsStorage();
    void BSendFileClick();
    void BClrSmsClick();

    // The received-message log.
    void LogReceivedSms(const std::string& sender, const std::string& stamp, const std::string& body);
    bool SaveSmsLog();
    const quorvin::SmsLog& smsLog() const { return smsLog_; }
    QString smsLogPath() const;

    quorvin::ModemChannel& channel() { return *channel_; }
    // Bytes held of the line being assembled.
    int RxLen() const { return channel_->receivePath().assembler().RxLen(); }

    // Adds a coloured line to the traffic log (Windows-1252 bytes).
    void AddLogLine(std::string_view line, const QColor& colour) { Memo1->addLine(line, colour); }

    QColor lampColour() const;
    void setLamp(const QColor& colour);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void addTrafficLine(std::string_view line, quorvin::LogColour colour) override;
    void showOutcome(std::string_view text) override;

    void refreshPortTooltips();

    QString executablePath_;
    std::unique_ptr<quorvin::ModemChannel> channel_;
    std::unique_ptr<MainFormHosts> hosts_;
    quorvin::SmsLog smsLog_;
    bool smsSaveFailureShown_ = false;
};

// Creates a window of class F, keeps it hidden, then shows it: modally (the
// call returns once it has closed) or not. A window that deletes itself on
// closing must not be used through the result after a modal show.
template <typename F>
F* ShowAppForm(bool modal) {
    auto* form = new F(MainForm);
    form->setVisible(false);
    if (modal)
        form->exec();
    else
        form->show();
    return form;
}

// Fonts of the window definition, with metric-compatible stand-ins.
QFont sansFont(int pixelSize, bool bold);
QFont uiFont();
QFont monoFont(int pointSize = 10);
void registerBundledFonts();
// The application icon.
QIcon appIcon();
