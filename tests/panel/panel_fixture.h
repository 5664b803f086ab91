// A main window whose program folder and settings store are temporary
// folders, a dialog service that records every box, and helpers to write
// command.txt and read the traffic log back.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "panel/send_cmd_form.h"
#include "platform/widgets.h"

namespace quorvin::test {

class RecordingDialogs final : public DialogService {
public:
    struct Box {
        QString text;
        bool error = false;
        bool operator==(const Box&) const = default;
    };

    void showMessage(QWidget*, const QString& text) override {
        boxes.push_back({text, false});
        if (onMessage) onMessage(text);
    }
    void showError(QWidget*, const QString& text) override { boxes.push_back({text, true}); }
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return std::nullopt; }

    std::vector<Box> boxes;
    // Runs while a message box would be open.
    std::function<void(const QString&)> onMessage;
};

struct LogLine {
    QString text;
    QColor colour;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const RecordingDialogs::Box& b, std::ostream* os) {
    *os << (b.error ? "error box '" : "box '") << b.text.toStdString() << "'";
}
inline void PrintTo(const LogLine& l, std::ostream* os) {
    *os << "'" << l.text.toStdString() << "' in " << l.colour.name().toStdString();
}

inline const QString kSuccessBox = QStringLiteral("El mensaje ha sido enviado con exito...");
inline const QString kFailureBox = QStringLiteral("!!! Error al enviar el mensaje...");
inline const QString kNoNumberBox = QString::fromUtf8("Debe ingresar un número de teléfono...");

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("config")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
        setDialogService(&dialogs_);
        form_ = std::make_unique<TMainForm>(nullptr, dir_.filePath(QStringLiteral("quorvin")));
        form_->FormCreate();
        // No supervision traffic between the exchanges under test.
        form_->TimerProc1000->setEnabled(false);
        form_->Memo1->clear();
    }

    void TearDown() override {
        form_.reset();
        setDialogService(nullptr);
    }

    // Writes command.txt in the program folder; nullopt removes it.
    void writePresets(const std::optional<std::string>& bytes) {
        const QString path = dir_.filePath(QStringLiteral("command.txt"));
        QFile::remove(path);
        if (!bytes) return;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes->data(), static_cast<qint64>(bytes->size())),
                  static_cast<qint64>(bytes->size()));
    }

    // A panel as the main window builds it, not yet shown.
    TFormSendCmd* openPanel() { return new TFormSendCmd(form_.get()); }

    std::vector<LogLine> logLines() const {
        std::vector<LogLine> lines;
        const QTextDocument* doc = form_->Memo1->document();
        if (doc->isEmpty()) return lines;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const QColor colour =
                b.begin().atEnd() ? QColor() : b.begin().fragment().charFormat().foreground().color();
            lines.push_back({b.text(), colour});
        }
        return lines;
    }

    QTemporaryDir dir_;
    RecordingDialogs dialogs_;
    std::unique_ptr<TMainForm> form_;
};

}  // namespace quorvin::test
