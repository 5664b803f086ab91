/*
 * Loads Qt's Spanish catalogue and hands it to the running application, which must already exist.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace quorvin {

QTranslator* installQtSpanish() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Installing is tried only after a successful load; either failure deletes the translator.
    if (!translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace quorvin
