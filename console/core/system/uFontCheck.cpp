/*
 * Asks Qt for the font families that cover Simplified Chinese, and separately judges a list handed
 * over by the caller: an empty one gives a log line and a warning box.
 */
#include "uFontCheck.h"

#include "uConfig.h"
#include "uDialogs.h"
#include "uSqlExecute.h"

#include <QFontDatabase>

QStringList ChineseFontFamilies()
{
    return QFontDatabase::families(QFontDatabase::SimplifiedChinese);
}

bool CheckChineseFont(const QStringList& families)
{
    if (!families.isEmpty())
        return true;
    // The name goes into the log line once and into the box twice, as arg() replaces every %1.
    const QString package = QString::fromLatin1(ChineseFontPackage);
    AppendDebugLog(QString("No font covers Simplified Chinese: the console's texts show as empty boxes; "
                           "install the package %1")
                       .arg(package));
    // In Latin letters, which every font draws.
    Dialogs().MessageBox(nullptr,
                         QString("No font on this machine covers Simplified Chinese, so the console's "
                                 "texts show as empty boxes.\n\nInstall the package %1 "
                                 "(apt-get install %1) and start the console again.")
                             .arg(package),
                         "Quillon", TMsgIcon::Warning, MB_OK);
    return false;
}
