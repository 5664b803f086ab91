/*
 * Turns received text into log bytes, fixing line ends before the Windows-1252 conversion; 8-bit
 * data skips both steps and follows its mark unchanged.
 */
#include "inbox/received_text.h"

#include <QRegularExpression>
#include <QStringList>

#include "platform/text.h"

namespace quorvin {

QString textModeLines(const QString& text) {
    static const QRegularExpression kLineEnd(QStringLiteral("\r\n|\r|\n"));
    // Text made only of line ends gives an empty body.
    QStringList lines = text.split(kLineEnd, Qt::SkipEmptyParts);
    return lines.join(QStringLiteral("\r\n"));
}

std::string logBodyOf(const QString& text, SmsCoding coding) {
    switch (coding) {
        case SmsCoding::Gsm7:
        case SmsCoding::Ucs2:
            return toCp1252Visible(textModeLines(text));
        case SmsCoding::EightBit:
            return kEightBitMark + text.toStdString();
    }
    return {};
}

}  // namespace quorvin
