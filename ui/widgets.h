// Small widget stand-ins: a button with a Tag, a coloured append-only log, the
// colours the program names, and the dialogs (message box, error box, file
// choice) routed through one service so that tests can answer them.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <optional>
#include <string_view>

#include "platform/named_colours.h"

namespace quorvin {

// The program's named colours.
inline const QColor clGreen{QRgb{rgb::kGreen}};
inline const QColor clTeal{QRgb{rgb::kTeal}};
inline const QColor clRed{QRgb{rgb::kRed}};
inline const QColor clFuchsia{QRgb{rgb::kFuchsia}};
inline const QColor clYellow{QRgb{rgb::kYellow}};
inline const QColor clLime{QRgb{rgb::kLime}};
inline const QColor clNavy{QRgb{rgb::kNavy}};

class TButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    int Tag = 0;
};

// A read-only log whose lines each carry a colour. Text is always inserted as
// plain text, never interpreted as markup.
class ColouredLog : public QTextEdit {
    Q_OBJECT
public:
    explicit ColouredLog(QWidget* parent = nullptr);
    void addLine(const QString& line, const QColor& colour);
    // Windows-1252 bytes from the modem or the operator.
    void addLine(std::string_view cp1252, const QColor& colour);
};

// Message boxes and file dialogs. The default service shows real Qt dialogs;
// tests install their own.
struct DialogService {
    virtual ~DialogService() = default;
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    virtual void showError(QWidget* parent, const QString& text) = 0;
    // Returns the chosen file, or nothing when the operator cancels.
    virtual std::optional<QString> chooseFile(QWidget* parent, const QString& filter) = 0;
    // A file to write, `suggested` offered; nothing when the operator cancels
    // (and from a service that does not answer it).
    virtual std::optional<QString> chooseSaveFile(QWidget* parent, const QString& title,
                                                  const QString& filter, const QString& suggested) {
        (void)parent, (void)title, (void)filter, (void)suggested;
        return std::nullopt;
    }
};

DialogService& dialogs();
// Installs `service` (not owned); nullptr restores the default.
void setDialogService(DialogService* service);

// Runs an event handler; an exception that escapes it is shown in the error
// box and the program goes on.
template <typename F>
void guarded(QWidget* parent, F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        dialogs().showError(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        dialogs().showError(parent, QStringLiteral("Error desconocido"));
    }
}

}  // namespace quorvin
