// The fonts of the window definitions, with metric-compatible stand-ins, and
// the application icon.
#pragma once

#include <QFont>
#include <QIcon>

QFont sansFont(int pixelSize, bool bold);
// Bold 8 points on the original's 96-dpi screens.
QFont uiFont();
QFont monoFont(int pointSize = 10);
// Registers fonts that live outside fontconfig's path, when present.
void registerBundledFonts();
// The application icon.
QIcon appIcon();
