#include "QL_OEMMgr.h"

#include "QLCommon.h"
#include "uConfig.h"
#include "uIMRoot.h"
#include "uZLibStream.h"

#include <QBuffer>
#include <QFile>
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
    TelPhone = "400-800-6026";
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString temp = TempNameGuid(OEMPath);
    QFile::remove(temp);
    TScopedFileRemoval remover{temp};

    QByteArray packed = file.readAll();
    file.close();
    QBuffer source(&packed);
    source.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer target(&plain);
    target.open(QIODevice::WriteOnly);
    if (DecompressStream(&source, &target)) {
        QFile out(temp);
        if (out.open(QIODevice::WriteOnly))
            out.write(plain);
    }

    const bool result = !IniReadSectionKeys(temp, "OEMConfig").isEmpty();
    ProductName = IniReadString(temp, "OEMConfig", "ProductName");
    EntName = IniReadString(temp, "OEMConfig", "EntName");
    EntRefName = IniReadString(temp, "OEMConfig", "EntRefName");
    CompanyURL = IniReadString(temp, "OEMConfig", "CompanyURL");
    TelPhone = IniReadString(temp, "OEMConfig", "TelPhone");
    PIC_AboutLogo = IniReadString(temp, "OEMConfig", "PIC_AboutLogo");
    PIC_MainIcon = IniReadString(temp, "OEMConfig", "PIC_MainIcon");
    return result;
}
