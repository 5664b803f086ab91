#include "ui/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

#include "ui/widgets.h"

using quorvin::clLime;

QFont sansFont(int pixelSize, bool bold) {
    // The "MS Sans Serif" of fonts-wine is a bitmap font: it draws regular text
    // at its small sizes only. Bold and large text take the Arial-metric
    // Liberation Sans instead.
    const bool bitmapOnly = !QFontDatabase::isScalable(QStringLiteral("MS Sans Serif"));
    QFont f(bitmapOnly && (bold || pixelSize > 13) ? QStringLiteral("Liberation Sans")
                                                   : QStringLiteral("MS Sans Serif"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// In pixels, like the controls it must fit: the window definitions measure
// everything in pixels of a 96-dpi screen, where 11 pixels are 8 points.
QFont uiFont() { return sansFont(11, true); }

QFont monoFont(int pointSize) {
    QFont f(QStringLiteral("Courier New"));
    f.setPointSize(pointSize);
    f.setBold(true);
    f.setStyleHint(QFont::Monospace);
    return f;
}

void registerBundledFonts() {
    // fonts-wine keeps its files outside fontconfig's path.
    const QString msSansSerif = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    if (QFile::exists(msSansSerif)) QFontDatabase::addApplicationFont(msSansSerif);
}

QIcon appIcon() {
    // 32 by 32: a modem with its lamp lit and an antenna.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3b, 0x4a, 0x5a));
    p.drawRoundedRect(QRectF(3, 13, 26, 16), 2.5, 2.5);
    p.drawRect(QRectF(22, 3, 2, 10));
    p.setBrush(QColor(0xd8, 0xf0, 0xd8));
    p.drawRect(QRectF(6, 16, 14, 5));
    p.setBrush(clLime);
    p.drawEllipse(QPointF(24, 18.5), 2.5, 2.5);
    p.setPen(QPen(QColor(0x00, 0xaa, 0x88), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(18, 2, 10, 6), 0, 180 * 16);
    return QIcon(pixmap);
}
