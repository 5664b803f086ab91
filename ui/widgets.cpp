/*
 * Appends coloured lines to a plain-text log and puts up modal dialogs. Windows-1252 bytes are
 * converted first, then take the same path as a QString. Dialog calls go through one replaceable
 * pointer that is never null; only the address is kept, so an installed service must live until it
 * is replaced.
 */
#include "ui/widgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextCursor>

#include "platform/text.h"

namespace quorvin {

ColouredLog::ColouredLog(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
}

void ColouredLog::addLine(const QString& line, const QColor& colour) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    // An empty document already holds one block; inserting another there would leave a blank line
    // on top.
    if (!document()->isEmpty()) cursor.insertBlock();
    // insertText never interprets markup, unlike append().
    cursor.insertText(line, format);
    // This follows the widget's own cursor, not the local one: at the end of the text it moves
    // along with each insertion, while one placed higher up keeps the view there.
    ensureCursorVisible();
    // A long line (a device path, a modem reply) must not leave the log
    // scrolled to where the lines' starts are out of sight.
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void ColouredLog::addLine(std::string_view cp1252, const QColor& colour) {
    addLine(fromCp1252(cp1252), colour);
}

namespace {

class QtDialogs final : public DialogService {
public:
    void showMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
        // Left to guess the format, the box could render text that looks like markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    void showError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok,
                        parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    std::optional<QString> chooseFile(QWidget* parent, const QString& filter) override {
        const QString file = QFileDialog::getOpenFileName(parent, QString(), QString(), filter, nullptr,
                                                          QFileDialog::DontUseNativeDialog);
        if (file.isEmpty()) return std::nullopt;
        return file;
    }
    std::optional<QString> chooseSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                          const QString& suggested) override {
        QFileDialog dialog(parent, title, QString(), filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Completes a name typed without a suffix: with "senal.dat" suggested, "copia" comes back
        // ending in "copia.dat".
        dialog.setDefaultSuffix(QFileInfo(suggested).suffix());
        dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }
};

QtDialogs defaultDialogs;
DialogService* current = &defaultDialogs;

}  // namespace

DialogService& dialogs() { return *current; }
void setDialogService(DialogService* service) { current = service ? service : &defaultDialogs; }

}  // namespace quorvin
