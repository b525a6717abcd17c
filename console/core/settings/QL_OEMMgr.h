// OEM branding: a reseller's names, web address, telephone line and pictures,
// read once at start from the packed file OEM/QL_OEM.Cfg beside the console.
#pragma once

#include <QString>

// The maker's own service telephone line, shown outside branded mode.
inline constexpr const char* MakerServiceLine = "400-600-8866";

class TQL_OEMMgr {
public:
    TQL_OEMMgr();

    void SetDefaults();
    // Reads the branding file when it exists; in branded mode with a product name
    // the application title becomes that name. Answers the branded mode.
    bool Load();
    // Unpacks the file to a temporary INI file beside it, reads the keys of
    // [OEMConfig] and deletes the temporary file on every path. True when the
    // section holds at least one key.
    bool ReadOEMFile(const QString& path);
    QString GetMainIconPath() const { return OEMPath + PIC_MainIcon; }

    bool IsOEM = false;
    QString FileName;
    QString OEMPath;  // console folder + "OEM/"
    QString ProductName;
    QString EntName;
    QString EntRefName;
    QString CompanyURL;
    QString TelPhone;
    QString PIC_AboutLogo;
    QString PIC_MainIcon;
};
