// The main window seen by the behaviour units: message capture, the
// supervision cycle and the script runner each get the window state they need
// through a small adapter.
#pragma once

#include "app/main_form.h"
#include "inbox/supervision.h"
#include "modem/message_capture.h"
#include "modem/receive_path.h"
#include "script/script_interpreter.h"

// Forwards the command channel to the window.
template <typename Base>
class ForwardingChannel : public Base {
public:
    // `override` makes the compiler check that Base declares both calls with exactly these
    // signatures, so one body can serve SupervisionHost and ScriptHost alike.
    explicit ForwardingChannel(TMainForm& form) : form_(form) {}
    int SendAndWait(const std::string& command, bool logReplies, bool appendCrLf, int timeoutMs) override {
        return form_.SendAndWait(command, logReplies, appendCrLf, timeoutMs);
    }
    bool PromptSeen() const override { return form_.PromptSeen(); }

protected:
    // A reference, not owned: the form must outlive each adapter built on it.
    TMainForm& form_;
};

class SupervisionAdapter final : public ForwardingChannel<quorvin::SupervisionHost> {
public:
    SupervisionAdapter(TMainForm& form, const quorvin::MessageCapture& capture)
        : ForwardingChannel(form), capture_(capture) {}
    bool portOpen() const override { return form_.ComPort->Connected(); }
    void showLamp(quorvin::Lamp lamp) override;
    // A non-zero Tag on the send-file button marks a run; ScriptAdapter::runActive reads the same
    // flag, so both units agree on it.
    bool scriptRunning() const override { return form_.BSendFile->Tag != 0; }
    bool commandInFlight() const override { return form_.TimerRxFt->Enabled(); }
    void setTickTimerEnabled(bool on) override { form_.TimerProc1000->setEnabled(on); }
    bool typedCommandDeferred() const override { return form_.BSendMsg->Tag != 0; }
    void sendTypedCommand() override { form_.BSendMsgClick(); }
    unsigned newMessageIndications() const override { return capture_.newMessageIndications(); }

private:
    const quorvin::MessageCapture& capture_;
};

class ScriptAdapter final : public ForwardingChannel<quorvin::ScriptHost> {
public:
    using ForwardingChannel::ForwardingChannel;
    bool runActive() const override { return form_.BSendFile->Tag != 0; }
    void showProgress(int lineIndex) override { form_.ProgressBar1->setValue(lineIndex); }
    void PollSmsStorage() override { form_.PollSmsStorage(); }
    void logMessageLine(const std::string& line) override { form_.AddLogLine(line, quorvin::clFuchsia); }
};

// Stands on both sides of `capture`: lines come in through LineInspector and are handed to it, and
// the messages reported back through CaptureSink go to the form's log.
class CaptureAdapter final : public quorvin::CaptureSink, public quorvin::LineInspector {
public:
    explicit CaptureAdapter(TMainForm& form) : form_(form), capture(form, *this) {}
    void showSignalCaption(const std::string& caption) override;
    void LogReceivedSms(const std::string& sender, const std::string& stamp,
                        const std::string& body) override {
        form_.LogReceivedSms(sender, stamp, body);
    }
    bool inspectLine(std::string_view line) override { return capture.handleLine(line); }
    void linkRestarted() override { capture.linkRestarted(); }

private:
    TMainForm& form_;

public:
    // Declared after form_ because its constructor is handed the adapter itself: form_ is already
    // bound should it call back.
    quorvin::MessageCapture capture;
};

class MainFormHosts {
public:
    // Members are built in declaration order, whatever the order written here. supervision takes a
    // reference to capture.capture and supervisor is given supervision, so each must follow what
    // it uses; destruction runs in reverse.
    explicit MainFormHosts(TMainForm& form)
        : capture(form), supervision(form, capture.capture), supervisor(supervision, form), script(form) {}
    CaptureAdapter capture;
    SupervisionAdapter supervision;
    quorvin::Supervisor supervisor;
    ScriptAdapter script;
};
