// The command panel "ENVIO DE COMANDOS": a destination number, up to eight
// preset messages read from command.txt in the program's folder each time the
// panel opens, and a freely typed message. Every message goes to the modem
// through the desk its creator hands over (the station's), announced in the
// traffic log.
//
// One submission at a time, each confirmed alike: a send (a preset or "Enviar
// CMD") disables the panel's controls while it waits and ends with the box
// "El mensaje ha sido enviado con exito..." when the modem took the message.
// Closing the panel while a submission waits takes effect when that
// submission has ended.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <array>
#include <functional>
#include <string>

#include "modem/sms_submit.h"
#include "station/message_desk.h"
#include "ui/widgets.h"

// The panel's line when `presetFile` does not exist, in Spanish.
QString presetFileHint(const QString& presetFile);
// The destination number kept in the settings (PANEL\LastNumber), as typed.
QString lastDestinationNumber();
void keepDestinationNumber(const QString& number);

// Why a preset of command.txt is not offered: its text holds characters
// (`unmappable`) that the modem's Windows-1252 cannot carry.
QString presetRefusal(std::string_view key, const QString& unmappable);

class TFormSendCmd : public QDialog {
    Q_OBJECT
public:
    // Builds the panel, then loads the presets of `presetFile` (formCreate).
    // Messages go out through `desk`, in its format: text mode sends
    // Windows-1252 and refuses what it lacks; PDU mode sends every
    // character, in parts when long.
    TFormSendCmd(QWidget* owner, quorvin::MessageDesk& desk, QString presetFile);

    // Controls of the window definition, in tab order.
    QLabel* StaticText2;
    QLineEdit* InSmsNum;
    quorvin::TButton* BCmd1;
    quorvin::TButton* BCmd2;
    quorvin::TButton* BCmd3;
    quorvin::TButton* BCmd4;
    quorvin::TButton* BCmd5;
    quorvin::TButton* BCmd6;
    quorvin::TButton* BCmd7;
    quorvin::TButton* BCmd8;
    quorvin::TButton* BExit;
    quorvin::TButton* BSendMsg;
    QLineEdit* InSendMsg;

    // Preset texts (Windows-1252) of CMD1..CMD8; index = the button's Tag.
    std::array<std::string, 8> Commands;
    // The same as written in the file (what PDU mode sends).
    std::array<QString, 8> CommandTexts;
    // Their whole captions; a caption too long for its button is shown
    // shortened in the middle, whole in the button's tooltip.
    std::array<QString, 8> Captions;
    // Shown when there is no command.txt: where it goes and what it holds.
    QLabel* PresetHint;

    // BCmd1..BCmd8 in order.
    std::array<quorvin::TButton*, 8> presetButtons() const;

    // Reads command.txt afresh: enables and captions the buttons of the
    // presets present, leaves the others disabled and blank; without the
    // file, says where it goes. Offers the number last used (settings).
    void formCreate();
    // Keeps the number for the next opening; the panel is deleted once it
    // has closed.
    void formClose();
    void bExitClick();
    // Sends the preset of `sender` (its Tag indexes Commands).
    void bCmdClick(quorvin::TButton* sender);
    // Sends the text of InSendMsg as a preset is sent: the panel disabled,
    // the button saying "Enviando", the same box on success.
    void bSendMsgClick();

    // Submits `message` (Windows-1252 bytes) to the number in InSmsNum. Shows a box for each failure and none
    // on success; true only when the modem accepted the body.
    bool sendSmsCommand(const std::string& message);
    // The same for a Unicode text in the panel's format: in text mode a text
    // with characters Windows-1252 lacks is refused (a box and a red line
    // name them) and nothing is sent.
    bool sendSmsCommand(const QString& message);

    // Whether a send started from this panel is under way (its boxes included).
    bool submitting() const { return submitting_; }

protected:
    // Every way of closing a dialog (close box, close(), reject) ends here.
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setControlsEnabled(bool on);
    // One way for every send: the panel disabled and `button` showing
    // `busyCaption` while `send` runs, the success box when it returns true,
    // then the caption and the panel back.
    void sendConfirmed(quorvin::TButton* button, const QString& busyCaption,
                       const std::function<bool()>& send);
    void markFit(QWidget* widget, QPalette::ColorRole role, const QColor& colour, const QString& text);
    void closeIfRequested();

    // Sends the text to the number typed; a box tells a failure.
    bool sendToNumber(const QString& message);

    quorvin::MessageDesk& desk_;
    quorvin::TrafficView& log_;
    QString presetFile_;
    quorvin::MessageFormat format_;
    QWidget* controls_;  // holds every control; disabled during a preset send
    bool submitting_ = false;
    bool closeRequested_ = false;
};
