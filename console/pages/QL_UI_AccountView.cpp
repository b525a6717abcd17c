#include "QL_UI_AccountView.h"

#include "QL_OEMMgr.h"
#include "uCommon.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uUtils.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "提示";
constexpr const char* kTitle = "欢迎使用！";
constexpr const char* kAssigned = "系统为您分配超级管理员：";
constexpr const char* kAdminInfo = "帐号：admin   密码：tulip904";
constexpr const char* kUseIt = "您可以使用此帐号登录客户端，然后进入";
constexpr const char* kCreateOrg = "“企业管理”后台，创建组织架构及成员帐号。";
constexpr const char* kSavedNote = "系统为您保存了超级管理员账户及说明在本地桌面！";
constexpr const char* kNoteNotSaved = "超级管理员账户及说明未能保存到本地桌面：";
constexpr const char* kOK = "我知道了";
constexpr const char* kNoteLines[] = {
    "系统为您分配超级管理员：",
    "账号：admin   密码：tulip904",
    "您可以使用此帐号登录客户端，然后进入“企业管理”",
    "后台，创建组织架构及成员帐号。",
};
constexpr const char* kNoteName = "Quillon超级管理员账户及说明.txt";
constexpr const char* kBrandedNoteName = "%1超级管理员账户及说明.txt";
constexpr int kIconSize = 32;

}  // namespace

QStringList AccountNoteLines()
{
    QStringList lines;
    for (const char* line : kNoteLines)
        lines << U(line);
    return lines;
}

QString AccountNoteFileName()
{
    const TQL_OEMMgr* oem = IMRoot ? IMRoot->OEMMgr.get() : nullptr;
    if (oem && oem->IsOEM)
        return U(kBrandedNoteName).arg(oem->EntRefName);
    return U(kNoteName);
}

bool SaveAccountNote(const QString& desktopFolder)
{
    if (desktopFolder.isEmpty() || !QDir().mkpath(desktopFolder))
        return false;
    QSaveFile file(QDir(desktopFolder).filePath(AccountNoteFileName()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write((AccountNoteLines().join('\n') + '\n').toUtf8());
    return file.commit();
}

TUI_AccountView::TUI_AccountView(QWidget* mainWindow) : QWidget(mainWindow, Qt::Dialog)
{
    setObjectName("UI_AccountView");
    setWindowTitle(U(kCaption));
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window takes no input while this is shown.
    setWindowModality(Qt::WindowModal);

    QLabel* title = MakeLabel(this, "lblTitle", U(kTitle), true);
    QFont large = title->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    title->setFont(large);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(kIconSize, kIconSize);
    QPushButton* ok = MakeButton(this, "btnOK", kOK);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(title);
    texts->addSpacing(6);
    texts->addWidget(MakeLabel(this, nullptr, U(kAssigned)));
    texts->addWidget(MakeLabel(this, "lblAdminInfo", U(kAdminInfo), true, Qt::red));
    texts->addWidget(MakeLabel(this, nullptr, U(kUseIt)));
    texts->addWidget(MakeLabel(this, nullptr, U(kCreateOrg)));
    texts->addSpacing(6);
    // The note is written now, so that the box tells what happened to it.
    const QString desktop = GetSpecialFolderPath(TSpecialFolder::Desktop);
    const QString note = SaveAccountNote(desktop)
                             ? U(kSavedNote)
                             : U(kNoteNotSaved) + '\n' + QDir(desktop).filePath(AccountNoteFileName());
    texts->addWidget(MakeLabel(this, "lblSavedNote", note));
    LayOutIconDialog(this, Image1, texts, {ok});

    connect(ok, &QPushButton::clicked, this, &QWidget::close);
}

void TUI_AccountView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Image1->setPixmap(GetStdIcon(2).pixmap(kIconSize, kIconSize));
}

void TUI_AccountView::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (GuideMode && IMRoot)
        IMRoot->PostGuideStep(1);
}
