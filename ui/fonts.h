// The fonts of the window definitions, with metric-compatible stand-ins, and
// the application icon.
#pragma once

#include <QFont>
#include <QIcon>

QFont sansFont(int pixelSize, bool bold);
// Bold, 11 pixels high: the window definitions give every size in pixels
// of a 96-dpi screen (8 points there), and the controls' places and sizes
// are pixels too, so a size in points would grow the text out of its
// controls on a screen of another resolution.
QFont uiFont();
QFont monoFont(int pointSize = 10);
// Registers fonts that live outside fontconfig's path, when present.
void registerBundledFonts();
// The application icon.
QIcon appIcon();
