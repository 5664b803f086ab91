// Quorvin: supervises a GSM modem on a serial port.
#include <QApplication>

#include "app/main_form.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    registerBundledFonts();
    QApplication::setFont(uiFont());
    int result = 0;
    try {
        auto* form = new TMainForm;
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
