// Twips, the unit of the windows' coordinates (1440 to the inch), mapped to pixels at a logical DPI,
// and the program's fonts.
#pragma once

#include <QFont>
#include <cmath>

// The nearest whole pixel to a length in twips at the given logical dots per inch (15 twips to a pixel
// at 96 DPI).
inline int TwipsToPixels(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

// "MS Sans Serif" at the size and weight where it is installed, else the system's sans-serif font at
// the same size and weight.
QFont ProgramFont(double pointSize, bool bold);
