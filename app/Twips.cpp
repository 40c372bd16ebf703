// The program's fonts: "MS Sans Serif" where installed, else the system's sans-serif.
#include "app/Twips.h"

#include <QFontDatabase>

QFont ProgramFont(double pointSize, bool bold) {
    const QString wanted = QStringLiteral("MS Sans Serif");
    QFont font = QFontDatabase::hasFamily(wanted) ? QFont(wanted)
                                                  : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
