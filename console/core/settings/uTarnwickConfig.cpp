#include "uTarnwickConfig.h"

#include "uConfig.h"
#include "uZLibStream.h"

bool TTarnwickConfig::IsVisible()
{
    Load();
    return visible;
}

void TTarnwickConfig::Load()
{
    const QString packed = ConsolePath("Tarnwick.cfg");
    QString value;
    ReadCompressedFile(packed, TempNameBeside(packed), [&](const QString& plain) {
        value = IniReadString(plain, "Tarnwick", "TarnwickVisible");
    });
    bool isNumber = false;
    const long long number = value.trimmed().toLongLong(&isNumber);
    visible = isNumber && number != 0;
}
