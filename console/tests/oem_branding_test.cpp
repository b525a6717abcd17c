// The branding file packed by qloempack, read back at start.
#include "QL_OEMMgr.h"
#include "console_test.h"
#include "uIMRoot.h"
#include "uUtils.h"

#include <QProcess>

namespace {

// Packs `ini` (written in GBK) into OEM/QL_OEM.Cfg with the packing tool.
void PackWithTool(const QString& oemFolder, const QString& ini)
{
    const QString plain = oemFolder + "../branding.ini";
    WriteAnsi(plain, ini);
    QDir().mkpath(oemFolder);
    QProcess tool;
    tool.start(qEnvironmentVariable("QLOEMPACK"), {plain, oemFolder + "QL_OEM.Cfg"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QFile::remove(plain);
}

struct BrandingCase {
    const char* name;
    enum { None, Packed, Raw } kind;
    const char* content;
    bool branded;
    const char* productName;
    const char* telPhone;
    const char* title;
};

const char* const kDefaultTitle = "Quillon服务器管理中心";

}  // namespace

class OEMBranding : public ConsoleFolderTest, public ::testing::WithParamInterface<BrandingCase> {};

TEST_P(OEMBranding, LoadsTheBrandingFileAndLeavesNoTemporaryFile)
{
    const BrandingCase& c = GetParam();
    TestApp();
    SetApplicationTitle(kDefaultTitle);
    const QString oem = ConsoleFolder + "OEM/";
    if (c.kind == BrandingCase::Packed)
        PackWithTool(oem, QString::fromUtf8(c.content));
    else if (c.kind == BrandingCase::Raw)
        WriteBytes(oem + "QL_OEM.Cfg", c.content);

    TQL_OEMMgr mgr;
    EXPECT_EQ(mgr.OEMPath, oem);
    EXPECT_EQ(mgr.Load(), c.branded);
    EXPECT_EQ(mgr.IsOEM, c.branded);
    EXPECT_EQ(mgr.ProductName, QString::fromUtf8(c.productName));
    EXPECT_EQ(mgr.TelPhone, QString::fromUtf8(c.telPhone));
    EXPECT_EQ(ApplicationTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString::fromUtf8(c.title));
    if (c.kind != BrandingCase::None) {
        EXPECT_EQ(FilesIn("OEM"), QStringList{"QL_OEM.Cfg"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OEMBranding,
    ::testing::Values(
        BrandingCase{"NoFile", BrandingCase::None, "", false, "Quillon服务器管理中心", MakerServiceLine,
                     kDefaultTitle},
        BrandingCase{"Complete", BrandingCase::Packed,
                     "[OEMConfig]\r\nProductName=蓝鲸通讯管理中心\r\nEntName=蓝鲸企业版\r\n"
                     "EntRefName=Lanjing\r\nCompanyURL=http://lanjing.example\r\n"
                     "TelPhone=400-123-4567\r\nPIC_AboutLogo=about.png\r\nPIC_MainIcon=main.ico\r\n",
                     true, "蓝鲸通讯管理中心", "400-123-4567", "蓝鲸通讯管理中心"},
        BrandingCase{"EmptyProductName", BrandingCase::Packed,
                     "[OEMConfig]\r\nProductName=\r\nEntName=蓝鲸企业版\r\n", true, "", "",
                     kDefaultTitle},
        BrandingCase{"OtherSectionOnly", BrandingCase::Packed, "[Branding]\r\nProductName=X\r\n",
                     false, "", "", kDefaultTitle},
        BrandingCase{"PlainIniNotPacked", BrandingCase::Raw, "[OEMConfig]\r\nProductName=X\r\n",
                     false, "", "", kDefaultTitle},
        BrandingCase{"Garbage", BrandingCase::Raw, "QLOEMPK1\x05\0\0\0garbage", false, "", "",
                     kDefaultTitle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleFolderTest, BrandedFieldsAndIconPath)
{
    PackWithTool(ConsoleFolder + "OEM/",
                 "[oemconfig]\r\nentrefname=Lanjing\r\nPIC_MainIcon=main.ico\r\nCompanyURL=http://x\r\n");
    TQL_OEMMgr mgr;
    ASSERT_TRUE(mgr.Load());
    EXPECT_EQ(mgr.EntRefName, "Lanjing");
    EXPECT_EQ(mgr.CompanyURL, "http://x");
    EXPECT_TRUE(mgr.EntName.isEmpty());
    EXPECT_EQ(mgr.GetMainIconPath(), ConsoleFolder + "OEM/main.ico");
}
