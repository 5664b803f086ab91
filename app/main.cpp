// Quorvin: supervises a GSM modem on a serial port.
#include <QApplication>
#include <csignal>

#include "app/main_form.h"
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
    int result = 0;
    try {
        // An installed program gets a writable program folder of its own for
        // rxsms.dat and command.txt (see the launcher); otherwise the files
        // live next to the executable.
        const QString programDir = qEnvironmentVariable("QUORVIN_PROGRAM_DIR");
        auto* form = new TMainForm(nullptr, programDir.isEmpty() ? QString() : programDir + "/quorvin");
        quorvin::guarded(form, [form] { form->FormCreate(); });
        form->show();
        result = QApplication::exec();
        delete form;
    } catch (const std::exception& e) {
        quorvin::dialogs().showError(nullptr, QString::fromLocal8Bit(e.what()));
    }
    (void)result;
    return 0;
}
