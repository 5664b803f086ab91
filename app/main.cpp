// quorvin-window: Quorvin's window, which supervises a GSM modem on a serial
// port. The `quorvin` program becomes this one unless it runs headless.
#include <QApplication>
#include <csignal>
#include <cstdio>

#include "app/fleet_view.h"
#include "app/main_form.h"
#include "fleet/fleet_settings.h"
#include "station/close_signals.h"
#include "station/instance_lock.h"
#include "ui/fonts.h"
#include "ui/translations.h"

int main(int argc, char** argv) {
    // A file-size limit makes a write fail with EFBIG, which the save reports;
    // its default signal would end the program.
    std::signal(SIGXFSZ, SIG_IGN);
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
        quorvin::guarded(form, [form] { form->FormCreate(); });
        form->show();
        QApplication::exec();
        quorvin::guarded(form, [form] { form->station().close(); });
        delete form;
    } catch (const std::exception& e) {
        quorvin::dialogs().showError(nullptr, QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
