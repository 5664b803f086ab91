// A command panel as its creator builds it, without a main window: a port (the
// simulated modem's engine in memory, not yet open) and a modem channel of the
// fixture's own, a traffic log that records coloured
// lines, a temporary program folder for command.txt, a dialog service that
// records every box.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modem/modem_channel.h"
#include "panel/send_cmd_form.h"
#include "platform/text.h"
#include "station/message_desk.h"
#include "tests/support/engine_port.h"
#include "ui/widgets.h"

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

// The traffic log as the window shows it: plain lines in the window's colours.
class RecordingTraffic final : public TrafficView, public CaptureSink, public SignalView {
public:
    std::vector<LogLine> lines;
    void addTrafficLine(std::string_view line, LogColour colour) override {
        static const QColor colours[] = {clGreen, clTeal, clRed, clFuchsia};
        lines.push_back({fromCp1252(line), colours[static_cast<int>(colour)]});
    }
    void showOutcome(std::string_view) override {}
    void logReceivedSms(const ReceivedMessage&) override {}
    void showSignalCaption(const std::string&) override {}
};

// The fixture's channel as the panel sees it, counting the waits it ends.
class CountingChannel final : public CommandChannel {
public:
    explicit CountingChannel(ModemChannel& channel) : channel_(channel) {}
    int endedWaits = 0;
    Answer sendAndWait(const std::string& command, const SendOptions& options) override {
        return channel_.sendAndWait(command, options);
    }
    bool portOpen() const override { return channel_.portOpen(); }
    bool commandInFlight() const override { return channel_.commandInFlight(); }
    void endWait() override {
        ++endedWaits;
        channel_.endWait();
    }
    void cancelTextEntry() override { channel_.cancelTextEntry(); }

private:
    ModemChannel& channel_;
};

// The command panel on screen; null when none is.
inline TFormSendCmd* shownPanel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<TFormSendCmd*>(widget); panel && panel->isVisible()) return panel;
    return nullptr;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        setDialogService(&dialogs_);
        // The panel keeps the last number in the settings: a store of the test's own.
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
    }

    void TearDown() override {
        port_.close();
        setDialogService(nullptr);
        if (savedConfig_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig_);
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

    // A panel as its creator builds it, not yet shown.
    TFormSendCmd* openPanel() {
        return new TFormSendCmd(nullptr, desk_, dir_.filePath(QStringLiteral("command.txt")));
    }

    // A panel shown and active, "5551234" and "HOLA" typed in.
    std::unique_ptr<TFormSendCmd> openActivePanel() {
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        panel->show();
        panel->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        panel->InSmsNum->setText("5551234");
        panel->InSendMsg->setText("HOLA");
        return panel;
    }

    std::vector<LogLine> logLines() const { return traffic_.lines; }
    void clearLog() { traffic_.lines.clear(); }

    QTemporaryDir dir_;
    RecordingDialogs dialogs_;
    RecordingTraffic traffic_;
    quorvin::testing::EnginePort port_;
    ModemChannel channel_{port_, traffic_, traffic_, traffic_};
    CountingChannel panelChannel_{channel_};
    // The panel's desk as a station gives it, over the counting channel.
    ChannelDesk desk_{panelChannel_, traffic_, MessageFormat::Text};
    QByteArray savedConfig_;
};

}  // namespace quorvin::test
