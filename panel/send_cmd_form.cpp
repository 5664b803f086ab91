#include "panel/send_cmd_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <stdexcept>

#include "codec/gsm_alphabet.h"
#include "codec/sms_submit_pdu.h"
#include "modem/sms_submit.h"
#include "platform/flag_scope.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/registry.h"
#include "ui/fonts.h"
#include "ui/repeat_guard.h"

using namespace quorvin;

namespace {

constexpr std::string_view kPresetSection = "COMANDOS";
constexpr const char* kPanelSection = "PANEL";
constexpr const char* kLastNumberValue = "LastNumber";
// Room a button's frame and padding take from its caption.
constexpr int kCaptionMargin = 16;

QFont panelFont(const QString& family, int pixelSize, bool bold) {
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// A button shows its caption as typed: '&' is not a mnemonic marker here.
QString plainCaption(QString text) {
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}
QString plainCaption(std::string_view cp1252) { return plainCaption(fromCp1252(cp1252)); }

// Text the modem cannot carry as typed is marked in this colour.
const QColor kGsmWarningText{176, 64, 0};
const QColor kGsmWarningBase{255, 224, 192};

// Marks (or unmarks) `widget` when `text` does not fit one GSM message as
// typed; `role` is the palette colour that shows it.
// Colours `widget` and gives it `note` as its tooltip; no colour without a note.
void markNote(QWidget* widget, QPalette::ColorRole role, const QColor& colour, const QString& note) {
    widget->setToolTip(note);
    QPalette p = widget->palette();
    p.setColor(role, note.isEmpty() ? QApplication::palette(widget).color(role) : colour);
    widget->setPalette(p);
}

TButton* makeButton(QWidget* parent, const QString& caption, QRect geometry, bool bold) {
    auto* button = new TButton(caption, parent);
    button->setGeometry(geometry);
    button->setFont(sansFont(11, bold));
    return button;
}

}  // namespace

QString presetFileHint(const QString& presetFile) {
    const QFileInfo file(presetFile);
    return QString::fromUtf8(
               "No hay command.txt en %1: sin él no hay mensajes preparados. Créelo allí con una línea "
               "[COMANDOS] y, debajo, CMD1=texto a enviar y CMD1_TITLE=rótulo del botón (hasta CMD8).")
        .arg(QDir::toNativeSeparators(file.absolutePath()));
}

QString lastDestinationNumber() { return fromCp1252(appRegReadString(kPanelSection, kLastNumberValue)); }

void keepDestinationNumber(const QString& number) {
    const std::string bytes = toCp1252(number.trimmed());
    if (bytes.empty() || bytes == appRegReadString(kPanelSection, kLastNumberValue)) return;
    appRegWriteValue(kPanelSection, kLastNumberValue, bytes.c_str(), static_cast<uint32_t>(bytes.size() + 1),
                     REG_SZ);
}

QString presetRefusal(std::string_view key, const QString& unmappable) {
    return QString::fromUtf8(
               "El comando %1 de command.txt no se envía: %2 no existe en la codificación del "
               "módem (Windows-1252). Corrija el texto.")
        .arg(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())),
             quotedCharacters(unmappable, true));
}

TFormSendCmd::TFormSendCmd(QWidget* owner, MessageDesk& desk, QString presetFile)
    : QDialog(owner),
      desk_(desk),
      log_(desk.traffic()),
      presetFile_(std::move(presetFile)),
      format_(desk.messageFormat()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("ENVIO DE COMANDOS"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(555, 331);
    setFont(sansFont(11, false));

    controls_ = new QWidget(this);
    controls_->setGeometry(0, 0, 555, 331);
    const QFont bold = sansFont(11, true);

    StaticText2 = new QLabel(QStringLiteral("TELEFONO DESTINO"), controls_);
    StaticText2->setGeometry(4, 8, 273, 17);
    StaticText2->setFont(bold);
    StaticText2->setAlignment(Qt::AlignCenter);
    StaticText2->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    InSmsNum = new QLineEdit(controls_);
    InSmsNum->setGeometry(3, 24, 273, 37);
    InSmsNum->setFont(sansFont(32, true));

    const QRect presetPlaces[8] = {{4, 96, 273, 45},    {4, 144, 273, 45},  {4, 192, 273, 45},
                                   {4, 240, 273, 45},   {280, 96, 273, 45}, {280, 144, 273, 45},
                                   {280, 192, 273, 45}, {280, 240, 273, 45}};
    TButton** presets[8] = {&BCmd1, &BCmd2, &BCmd3, &BCmd4, &BCmd5, &BCmd6, &BCmd7, &BCmd8};
    for (int i = 0; i < 8; ++i) {
        TButton* button = makeButton(controls_, QString(), presetPlaces[i], true);
        button->Tag = i;
        button->setEnabled(false);
        *presets[i] = button;
    }

    BExit = makeButton(controls_, QStringLiteral("Salir"), {476, 296, 75, 25}, false);
    BSendMsg = makeButton(controls_, QStringLiteral("Enviar CMD"), {464, 68, 87, 21}, true);
    BSendMsg->setDefault(true);

    InSendMsg = new QLineEdit(controls_);
    InSendMsg->setGeometry(4, 68, 457, 21);
    InSendMsg->setFont(panelFont(QStringLiteral("Courier New"), 13, true));

    PresetHint = new QLabel(controls_);
    PresetHint->setGeometry(4, 288, 466, 40);
    PresetHint->setTextFormat(Qt::PlainText);  // the folder is data, never markup
    PresetHint->setWordWrap(true);
    PresetHint->hide();

    QWidget* tabOrder[] = {InSmsNum, BCmd1, BCmd2, BCmd3, BCmd4,    BCmd5,
                           BCmd6,    BCmd7, BCmd8, BExit, BSendMsg, InSendMsg};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Wiring: every handler run from an event shows what escapes it.
    new RepeatedEnterGuard(this);
    for (TButton* button : presetButtons()) {
        connect(button, &QPushButton::clicked, this,
                [this, button] { guarded(this, [this, button] { bCmdClick(button); }); });
    }
    connect(BExit, &QPushButton::clicked, this, [this] { guarded(this, [this] { bExitClick(); }); });
    connect(BSendMsg, &QPushButton::clicked, this, [this] { guarded(this, [this] { bSendMsgClick(); }); });
    connect(InSendMsg, &QLineEdit::textChanged, this,
            [this](const QString& text) { markFit(InSendMsg, QPalette::Base, kGsmWarningBase, text); });

    // Centred on the screen, not over the main window.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    formCreate();
}

std::array<TButton*, 8> TFormSendCmd::presetButtons() const {
    return {BCmd1, BCmd2, BCmd3, BCmd4, BCmd5, BCmd6, BCmd7, BCmd8};
}

void TFormSendCmd::formCreate() {
    // Read once per opening, whatever it holds: a FIFO or a device in its
    // place is refused unopened, and so is a file too big for presets.
    const ProfileText file = readProfileFile(presetFile_);
    if (!file.refusal.isEmpty()) log_.addTrafficLine(toCp1252(file.refusal), LogColour::Failure);
    const QString& path = presetFile_;
    if (InSmsNum->text().isEmpty()) InSmsNum->setText(lastDestinationNumber());
    PresetHint->setText(presetFileHint(path));
    PresetHint->setVisible(!QFileInfo::exists(path));
    const auto buttons = presetButtons();
    for (std::size_t n = 0; n < buttons.size(); ++n) {
        const std::string key = "CMD" + std::to_string(n + 1);
        const ProfileValue command = profileValue(file, kPresetSection, key, "");
        Commands[n] = command.bytes;
        CommandTexts[n] = command.text;
        // Without a command the button keeps its design: disabled and blank.
        if (Commands[n].empty()) continue;
        const QString title = profileValue(file, kPresetSection, key + "_TITLE", "").text;
        Captions[n] = title.isEmpty() ? command.text : title;
        const QString shown =
            QFontMetrics(buttons[n]->font())
                .elidedText(Captions[n], Qt::ElideMiddle, buttons[n]->width() - kCaptionMargin);
        buttons[n]->setText(plainCaption(shown));
        // A shortened caption is shown whole in the tooltip, before any note.
        const QString whole = shown == Captions[n] ? QString() : Captions[n];
        const auto setTip = [&](const QString& note) {
            buttons[n]->setToolTip(whole.isEmpty() || note.isEmpty() ? whole + note : whole + '\n' + note);
        };
        if (!command.unmappable.isEmpty() && format_ == MessageFormat::Text) {
            // Never sent garbled: the button stays disabled and says why.
            Commands[n].clear();
            const QString refusal = presetRefusal(key, command.unmappable);
            setTip(refusal);
            log_.addTrafficLine(toCp1252(refusal), LogColour::Failure);
            continue;
        }
        markFit(buttons[n], QPalette::ButtonText, kGsmWarningText, command.text);
        setTip(buttons[n]->toolTip());
        buttons[n]->setEnabled(true);
    }
}

void TFormSendCmd::formClose() { keepDestinationNumber(InSmsNum->text()); }

void TFormSendCmd::done(int result) {
    // The channel is waiting for the modem on behalf of this panel: close
    // once that submission has ended, never in the middle of it.
    if (submitting_) {
        closeRequested_ = true;
        return;
    }
    guarded(this, [this] { formClose(); });
    QDialog::done(result);
}

void TFormSendCmd::closeEvent(QCloseEvent* event) {
    if (submitting_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    // A visible panel closes through done(); a hidden one is accepted here.
    QDialog::closeEvent(event);
    if (event->isAccepted()) guarded(this, [this] { formClose(); });
}

void TFormSendCmd::keyPressEvent(QKeyEvent* event) {
    // The panel has no cancel button: Escape does not close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormSendCmd::bExitClick() { close(); }

void TFormSendCmd::bCmdClick(TButton* sender) {
    if (submitting_) return;
    const int index = sender->Tag;
    if (index < 0 || index >= static_cast<int>(Commands.size()))
        throw std::out_of_range("preset button with Tag " + std::to_string(index));
    const auto n = static_cast<std::size_t>(index);
    sendConfirmed(sender, QStringLiteral("Enviando ") + plainCaption(Commands[n]), [this, n] {
        return format_ == MessageFormat::Pdu ? sendSmsCommand(CommandTexts[n]) : sendSmsCommand(Commands[n]);
    });
}

void TFormSendCmd::bSendMsgClick() {
    if (submitting_) return;
    sendConfirmed(BSendMsg, QStringLiteral("Enviando"), [this] { return sendSmsCommand(InSendMsg->text()); });
}

void TFormSendCmd::sendConfirmed(TButton* button, const QString& busyCaption,
                                 const std::function<bool()>& send) {
    {
        FlagScope busy(submitting_);
        const QString caption = button->text();
        // Disabling the controls takes the keyboard focus away; it goes back
        // where it was, so that typing (or a held Enter) goes on there.
        const QPointer<QWidget> focused = controls_->isAncestorOf(focusWidget()) ? focusWidget() : nullptr;
        setControlsEnabled(false);
        button->setText(busyCaption);
        const auto restore = qScopeGuard([&] {
            button->setText(caption);
            setControlsEnabled(true);
            if (focused) focused->setFocus();
        });
        if (send()) dialogs().showMessage(this, QStringLiteral("El mensaje ha sido enviado con exito..."));
    }
    closeIfRequested();
}

bool TFormSendCmd::sendSmsCommand(const std::string& message) { return sendToNumber(fromCp1252(message)); }

bool TFormSendCmd::sendSmsCommand(const QString& message) {
    if (format_ == MessageFormat::Text) {
        // Never sent as '?': the operator is told which characters to change.
        if (const QString refusal = textModeRefusal(message); !refusal.isEmpty()) {
            log_.addTrafficLine(toCp1252Visible(refusal), LogColour::Failure);
            dialogs().showMessage(this, refusal);
            return false;
        }
    }
    return sendToNumber(message);
}

bool TFormSendCmd::sendToNumber(const QString& message) {
    if (InSmsNum->text().isEmpty()) {
        dialogs().showMessage(this, QString::fromUtf8("Debe ingresar un número de teléfono..."));
        return false;
    }
    if (desk_.sendMessage(InSmsNum->text(), message)) return true;
    dialogs().showMessage(this, QStringLiteral("!!! Error al enviar el mensaje..."));
    return false;
}

void TFormSendCmd::markFit(QWidget* widget, QPalette::ColorRole role, const QColor& colour,
                           const QString& text) {
    // Text mode warns of what may be lost; PDU mode loses nothing and says
    // how the text will go.
    markNote(widget, role, colour,
             format_ == MessageFormat::Text ? gsmWarning(checkGsmText(text)) : submitPlanNote(text));
}

void TFormSendCmd::setControlsEnabled(bool on) { controls_->setEnabled(on); }

void TFormSendCmd::closeIfRequested() {
    if (!closeRequested_) return;
    closeRequested_ = false;
    close();
}
