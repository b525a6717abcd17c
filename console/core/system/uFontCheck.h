// The console's texts are Chinese: on a machine without a font that covers
// Simplified Chinese every caption shows as empty boxes. The start of the console
// says so once, in its log and in a box whose texts need no such font.
#pragma once

#include <QStringList>

// The Debian package that brings the font the console is made for.
inline constexpr const char* ChineseFontPackage = "fonts-wqy-zenhei";

// The font families of this machine that cover Simplified Chinese.
QStringList ChineseFontFamilies();
// With no family in `families`: one line in QLDebug.log and one warning naming
// the package to install; false then, true otherwise (nothing else happens).
bool CheckChineseFont(const QStringList& families);
