// Qt's own texts in Spanish, like the rest of the program: the file dialog of
// "Enviar Archivo", the context menus of the edit boxes, the buttons of the
// message boxes. They come from Qt's translations (Debian package
// qt6-translations-l10n); without them Qt's English stays.
#pragma once

#include <QTranslator>

namespace quorvin {

// Loads qtbase_es and installs it in the application, which owns it; null
// (and nothing changed) when the translations are not installed.
QTranslator* installQtSpanish();

}  // namespace quorvin
