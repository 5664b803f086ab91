// quorvin-window: Quorvin's window, which supervises a GSM modem on a serial
// port. The `quorvin` program becomes this one unless it runs headless.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/fleet_view.h"
#include "app/main_form.h"
#include "fleet/fleet_settings.h"
#include "station/close_signals.h"
#include "station/instance_lock.h"
#include "ui/fonts.h"
#include "ui/translations.h"

namespace {

bool unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

// Qt ends a program that finds no display with an abort of its own; without
// one, the operator is told how to run Quorvin instead.
bool displayMissing() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0)
        return false;  // offscreen, vnc, ...: no display needed
    return unset("DISPLAY") && unset("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes a write fail with EFBIG, which the save reports;
    // its default signal would end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (displayMissing()) {
        std::fputs(
            "quorvin: no hay pantalla (DISPLAY no est\u00e1 definido): la ventana no puede abrirse.\n"
            "  Sin ventana (un servicio, una sesi\u00f3n ssh):  quorvin --headless [--dir CARPETA]\n"
            "  La ventana en una pantalla virtual:            xvfb-run -a quorvin\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    registerBundledFonts();
    QApplication::setFont(sansFont(11, false));
    QApplication::setWindowIcon(appIcon());
    quorvin::installQtSpanish();  // Qt's dialogs and menus in Spanish too
    // `quorvin --flota`: only the fleet view, for a desk with no modem of its own.
    if (QCoreApplication::arguments().contains(QStringLiteral("--flota"))) {
        const quorvin::FleetSettings fleet = quorvin::readFleetSettings();
        if (!fleet.on()) {
            const QString why = QString::fromStdString(
                fleet.error.empty()
                    ? "No hay base de datos de flota configurada (valor \"Database\" de la sección FLEET)"
                    : fleet.error);
            std::fprintf(stderr, "%s\n", why.toUtf8().constData());
            quorvin::dialogs().showError(nullptr, why);
            return 1;
        }
        FleetView view(fleet.database);
        view.show();
        return QApplication::exec();
    }
    // An installed program gets a writable program folder of its own for
    // rxsms.dat and command.txt (see the launcher), --dir names another;
    // otherwise the files live next to the executable.
    const QString folder = quorvin::programFolderFromArguments(QCoreApplication::arguments());
    quorvin::InstanceLock lock;
    if (const auto refusal = lock.acquire(folder)) {
        std::fprintf(stderr, "%s\n", refusal->toUtf8().constData());
        quorvin::dialogs().showError(nullptr, *refusal);
        return 1;
    }
    try {
        auto* form = new TMainForm(nullptr, folder + QStringLiteral("/quorvin"));
        // SIGTERM and SIGINT close the window as the operator does.
        quorvin::CloseSignals closeSignals([form] { form->close(); });
        quorvin::guarded(form, [form] { form->formCreate(); });
        form->show();
        QApplication::exec();
        quorvin::guarded(form, [form] { form->station().close(); });
        delete form;
    } catch (const std::exception& e) {
        quorvin::dialogs().showError(nullptr, QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
