#include "uCommon.h"

#include "uConfig.h"
#include "uIMRoot.h"
#include "uZLibStream.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A file of the folder whose name equals `name` without regard to letter case.
QString FindFileNoCase(const QString& folder, const QString& name)
{
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(entry);
    return QString();
}

}  // namespace

bool TConfigDB::LoadFromIni(const QString& fileName)
{
    QFileInfo info(fileName);
    if (!info.exists() || !info.isReadable())
        return false;
    ConnStr = IniReadString(fileName, "MySqlConn", "ConnStr");
    IP = IniReadString(fileName, "DBConfig", "IP");
    Port = IniReadString(fileName, "DBConfig", "Port");
    DBUserName = IniReadString(fileName, "DBConfig", "DBUserName");
    DBPsw = IniReadString(fileName, "DBConfig", "DBPsw");
    return true;
}

bool TConfigDB::Load()
{
    const QString plain = FindFileNoCase(ConsoleFolder, "DBConfig.DB");
    if (!plain.isEmpty()) {
        LoadFromIni(plain);
        return true;
    }
    if (PackedFileName.isEmpty() || !QFileInfo::exists(PackedFileName))
        return false;
    ReadCompressedFile(PackedFileName, TempNameGuid(ConsoleFolder),
                       [this](const QString& plainFile) { LoadFromIni(plainFile); });
    return true;
}
