#include "QL_OEMMgr.h"

#include "QLCommon.h"
#include "uConfig.h"
#include "uUtils.h"
#include "uZLibStream.h"

#include <QFileInfo>

TQL_OEMMgr::TQL_OEMMgr()
    : FileName("QL_OEM.Cfg"), OEMPath(ConsoleFolder + "OEM/")
{
    SetDefaults();
}

void TQL_OEMMgr::SetDefaults()
{
    ProductName = "Quillon服务器管理中心";
    EntName = "Quillon企业版";
    EntRefName = "Quillon";
    TelPhone = MakerServiceLine;
}

bool TQL_OEMMgr::Load()
{
    IsOEM = false;
    const QString path = OEMPath + FileName;
    if (!QFileInfo(path).isFile())
        return false;
    IsOEM = ReadOEMFile(path);
    if (IsOEM && !ProductName.isEmpty())
        SetApplicationTitle(ProductName);
    return IsOEM;
}

bool TQL_OEMMgr::ReadOEMFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    // A file that cannot be unpacked reads as an empty store.
    bool result = false;
    QString values[7];
    static const char* const keys[7] = {"ProductName", "EntName",       "EntRefName",  "CompanyURL",
                                        "TelPhone",    "PIC_AboutLogo", "PIC_MainIcon"};
    ReadCompressedFile(
        path, TempNameGuid(OEMPath),
        [&](const QString& ini) {
            result = !IniReadSectionKeys(ini, "OEMConfig").isEmpty();
            for (int i = 0; i < 7; ++i)
                values[i] = IniReadString(ini, "OEMConfig", keys[i]);
        },
        DecompressStream);
    ProductName = values[0];
    EntName = values[1];
    EntRefName = values[2];
    CompanyURL = values[3];
    TelPhone = values[4];
    PIC_AboutLogo = values[5];
    PIC_MainIcon = values[6];
    return result;
}
