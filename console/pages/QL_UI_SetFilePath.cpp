#include "QL_UI_SetFilePath.h"

#include "uDialogs.h"
#include "uFileArkPath.h"
#include "uMain.h"
#include "uPageParts.h"
#include "uUtils.h"
#include "uWebLinks.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "配置文件路径";
constexpr const char* kChoose = "请选择文件柜文件，离线文件存放的路径：";
constexpr const char* kBrowse = "浏览";
constexpr const char* kSave = "保存";
constexpr const char* kClose = "关闭";
constexpr const char* kOldFolder = "查看原文件柜目录";
constexpr const char* kCopyNote =
    "注意：请将原文件柜目录下所有文件，拷贝至新文件柜目录下，否则客户端将无法读取到之前的文件。";
constexpr const char* kRestarting = "正在重启文件柜服务器，请稍候......";
constexpr const char* kNoSuchFolder = "您输入的路径不存在！";
constexpr int kIconSize = 32;

}  // namespace

TUI_SetFilePath::TUI_SetFilePath(QWidget* owner) : QDialog(owner)
{
    setObjectName("UI_SetFilePath");
    setWindowTitle(U(kCaption));
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(kIconSize, kIconSize);
    Edt_FilePath = new QLineEdit(this);
    Edt_FilePath->setObjectName("Edt_FilePath");
    Edt_FilePath->setEnabled(false);
    Edt_FilePath->setMinimumWidth(300);
    QPushButton* browse = MakeButton(this, "Button1", kBrowse);
    QPushButton* save = MakeButton(this, "Button2", kSave);
    QPushButton* close = MakeButton(this, "Button3", kClose);
    TLinkLabel* oldFolder = MakeLink(this, "Label3", U(kOldFolder));
    QLabel* note = MakeLabel(this, "Label2", U(kCopyNote), false, Qt::red);
    note->setWordWrap(true);
    lblTip = MakeLabel(this, "lblTip", U(kRestarting));

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(Edt_FilePath, 1);
    pathRow->addWidget(browse);
    auto* fields = new QVBoxLayout;
    fields->addWidget(MakeLabel(this, "Label1", U(kChoose)));
    fields->addLayout(pathRow);
    fields->addWidget(oldFolder, 0, Qt::AlignLeft);
    fields->addWidget(note);
    LayOutIconDialog(this, Image1, fields, {save, close}, lblTip);
    setFixedWidth(480);

    connect(browse, &QPushButton::clicked, this, &TUI_SetFilePath::Button1Click);
    connect(save, &QPushButton::clicked, this, &TUI_SetFilePath::Button2Click);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(oldFolder, &TLinkLabel::Clicked, this, &TUI_SetFilePath::Label3Click);
}

void TUI_SetFilePath::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Image1->setPixmap(GetStdIcon(0).pixmap(kIconSize, kIconSize));
    lblTip->hide();
    previousFolder_ = FileArkFolder();
    Edt_FilePath->setText(previousFolder_);
}

void TUI_SetFilePath::Button1Click()
{
    const QString folder = Dialogs().SelectFolder(this, U(kChoose), Edt_FilePath->text());
    if (!folder.isEmpty())
        Edt_FilePath->setText(folder);
}

void TUI_SetFilePath::Button2Click()
{
    const QString error = SaveFileArkFolder(Edt_FilePath->text());
    if (!error.isEmpty()) {
        ShowWarning(error);
        return;
    }
    lblTip->show();
    repaint();  // the tip shows while the servers restart
    RestartFileServers();
    accept();
}

void TUI_SetFilePath::Label3Click()
{
    if (!QFileInfo(previousFolder_).isDir()) {
        ShowWarning(U(kNoSuchFolder));
        return;
    }
    ShellOpen(previousFolder_);
}
