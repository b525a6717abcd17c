#include "QL_UI_V2Oper.h"

#include "QLSkinButton.h"
#include "QLSkinImages.h"
#include "uAddOnConfig.h"
#include "uDialogs.h"
#include "uMain.h"
#include "uDialogParts.h"
#include "uPageParts.h"
#include "uSystem.h"
#include "uWebLinks.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

constexpr const char* kCaption = "视频会议室配置";
constexpr const char* kHeader = "配置您视频会议相关的信息，如何配置视频会议插件请";
constexpr const char* kHelpLink = "点击我";
constexpr const char* kServerIPLabel = "服务器地址：";
constexpr const char* kPortLabel = "端口：";
constexpr const char* kServerNote = "(客户端访问视频会议服务器需要的地址)";
constexpr const char* kAPIServerLabel = "接口访问地址：";
constexpr const char* kAPINote = "(服务器管理中心调用视频会议室接口地址)";
constexpr const char* kAPIHint = "(如检测失败，请尝试使用内网IP来验证)";
constexpr const char* kUserLabel = "用户名：";
constexpr const char* kPwdLabel = "密码：";
constexpr const char* kSuccess = "恭喜您，配置成功！";
constexpr const char* kServerInfo = "服务器地址";
constexpr const char* kApiInfo = "接口地址";
constexpr const char* kUserInfo = "用户信息";
constexpr const char* kUserInfoLoaded = "%1  ***";
constexpr const char* kUserInfoSaved = "用户名: %1   密码: ***";
constexpr const char* kCancelLink = "取消当前的视频会议室配置";
constexpr const char* kPrev = "上一步";
constexpr const char* kNext = "下一步";
constexpr const char* kFinish = "完成";
constexpr const char* kClose = "关闭";
constexpr const char* kOK = "确定";

constexpr const char* kEnterAddress = "请输入服务器IP或接口访问IP";
constexpr const char* kEnterPort = "请输入访问端口";
constexpr const char* kCheckFailed = "接口地址访问失败,请重新配置";
constexpr const char* kEnterUser = "请输入用户名";
constexpr const char* kEnterPwd = "请输入密码";
constexpr const char* kChecking = "正在检测地址是否正常...";
constexpr const char* kSaving = "正在保存配置";
constexpr const char* kSaveFailed = "配置保存失败";
constexpr const char* kRestarting = "正在重启配置服务";
constexpr const char* kConfirmCancel = "您确认取消当前的视频会议室配置?";

constexpr const char* kConfigServer = "QuillonConfigServer";
constexpr int kServiceTries = 30;

constexpr int kClientWidth = 450;
constexpr int kClientHeight = 270;
constexpr int kBottomHeight = 44;
constexpr int kButtonTop = 9;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kLeftFirst = 192;
constexpr int kLeftSecond = 276;
constexpr int kLeftThird = 360;

TQLSkinButton* Button(QWidget* parent, const char* name, const char* text, int left)
{
    auto* button = new TQLSkinButton(parent);
    button->setObjectName(name);
    button->SetCaption(U(text));
    button->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
    UseDrawnFaces(button);
    return button;
}

// A page of the wizard, empty.
QWidget* Page(QStackedWidget* stack, const char* name)
{
    auto* page = new QWidget(stack);
    page->setObjectName(name);
    stack->addWidget(page);
    return page;
}

struct TField {
    const char* label;
    const char* name;
    QLineEdit** edit;
};

// A page of the wizard: rows of a label and its edit, then notes under the edits.
QWidget* FieldPage(QStackedWidget* stack, const char* name, std::initializer_list<TField> fields,
                   std::initializer_list<const char*> notes = {})
{
    QWidget* page = Page(stack, name);
    auto* grid = new QGridLayout(page);
    int row = 0;
    for (const TField& f : fields) {
        *f.edit = MakeEdit(page, f.name);
        grid->addWidget(MakeLabel(page, nullptr, U(f.label)), row, 0, Qt::AlignRight);
        grid->addWidget(*f.edit, row++, 1);
    }
    for (const char* note : notes)
        grid->addWidget(MakeLabel(page, nullptr, U(note)), row++, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QString Joined(const QString& address, const QString& port)
{
    return QString("%1:%2").arg(address.trimmed(), port.trimmed());
}

// Runs the event loop, taking no input, for `ms`.
void Pause(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

TUI_V2Oper::TUI_V2Oper(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), PCV2(new QStackedWidget(this))
{
    setObjectName("UI_V2Oper");
    setWindowTitle(U(kCaption));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kClientWidth, kClientHeight);
    PCV2->setObjectName("PCV2");

    FieldPage(PCV2, "pgcSerIP",
              {{kServerIPLabel, "edtServerIP", &edtServerIP}, {kPortLabel, "edtPort", &edtPort}},
              {kServerNote});
    FieldPage(PCV2, "pgcAPI",
              {{kAPIServerLabel, "edtAPIServer", &edtAPIServer},
               {kPortLabel, "edtAPIPort", &edtAPIPort}},
              {kAPINote, kAPIHint});
    FieldPage(PCV2, "pgcUser",
              {{kUserLabel, "edtUser", &edtUser}, {kPwdLabel, "edtPwd", &edtPwd}});
    edtPwd->setEchoMode(QLineEdit::Password);

    QWidget* success = Page(PCV2, "pgcSuccess");
    lbSerInfoExt = MakeLabel(success, "lbSerInfoExt", QString());
    lbApiInfoExt = MakeLabel(success, "lbApiInfoExt", QString());
    lbUserInfoExt = MakeLabel(success, "lbUserInfoExt", QString());
    lbCancelV2 = MakeLink(success, "lbCancelV2", U(kCancelLink));
    auto* successGrid = new QGridLayout(success);
    QLabel* congratulation = MakeLabel(success, "lbSuccess", U(kSuccess), true);
    successGrid->addWidget(congratulation, 0, 0, 1, 2);
    const std::pair<const char*, QLabel*> infos[] = {
        {kServerInfo, lbSerInfoExt}, {kApiInfo, lbApiInfoExt}, {kUserInfo, lbUserInfoExt}};
    int row = 1;
    for (const auto& [caption, value] : infos) {
        successGrid->addWidget(MakeLabel(success, nullptr, U(caption)), row, 0, Qt::AlignRight);
        successGrid->addWidget(value, row++, 1);
    }
    successGrid->addWidget(lbCancelV2, row, 1, Qt::AlignLeft);
    successGrid->setColumnStretch(1, 1);
    successGrid->setRowStretch(row + 1, 1);

    RzLabel9 = MakeLink(this, "RzLabel9", U(kHelpLink));
    auto* header = new QHBoxLayout;
    header->addWidget(MakeLabel(this, "lbHeader", U(kHeader)));
    header->addWidget(RzLabel9);
    header->addStretch();

    auto* bar = new QWidget(this);
    bar->setObjectName("pnlBottom");
    bar->setFixedHeight(kBottomHeight);
    lbMsg = MakeMessageLine(bar, "lbMsg");
    lbMsg->setGeometry(10, 2, kLeftFirst - 16, kBottomHeight - 4);
    btnPrev = Button(bar, "btnPrev", kPrev, kLeftFirst);
    btnNext = Button(bar, "btnNext", kNext, kLeftSecond);
    btnClose = Button(bar, "btnClose", kClose, kLeftThird);
    btnOK = Button(bar, "btnOK", kOK, kLeftThird);
    btnOK->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 5, 0);
    column->addLayout(header);
    column->addWidget(PCV2, 1);
    column->addWidget(bar);

    connect(btnPrev, &TQLSkinButton::Clicked, this, [this] {
        if (step_ > stServer)
            SetStep(step_ - 1);
    });
    connect(btnNext, &TQLSkinButton::Clicked, this, &TUI_V2Oper::btnNextClick);
    connect(btnClose, &TQLSkinButton::Clicked, this, &QDialog::close);
    connect(btnOK, &TQLSkinButton::Clicked, this, &TUI_V2Oper::btnOKClick);
    for (QLineEdit* edit : {edtServerIP, edtPort, edtAPIServer, edtAPIPort, edtUser, edtPwd})
        connect(edit, &QLineEdit::textChanged, this, [this] { lbMsg->clear(); });
    connect(RzLabel9, &TLinkLabel::Clicked, this, [] { ShellOpen(GetVideoMeetingHelpUrl()); });
    connect(lbCancelV2, &TLinkLabel::Clicked, this, &TUI_V2Oper::lbCancelV2Click);

    lbMsg->clear();
    SetStep(stServer);
    LoadConfig();
}

void TUI_V2Oper::SetStep(int step)
{
    step_ = step;
    PCV2->setCurrentIndex(step);
    UpdateButtons();
}

void TUI_V2Oper::ShowMsg(const QString& text, bool red)
{
    ShowMessageLine(lbMsg, text, red);
}

void TUI_V2Oper::closeEvent(QCloseEvent* event)
{
    // Freed now, the wizard would be gone under the call that waits.
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TUI_V2Oper::LoadConfig()
{
    const TV2ConfigInfo info = ReadV2Ini();
    edtServerIP->setText(info.IP);
    edtPort->setText(info.Port);
    edtUser->setText(info.User);
    edtPwd->setText(info.Pwd);
    edtAPIServer->setText(info.APIIP);
    edtAPIPort->setText(info.APIPort);
    lbSerInfoExt->setText(Joined(info.IP, info.Port));
    lbApiInfoExt->setText(Joined(info.APIIP, info.APIPort));
    lbUserInfoExt->setText(U(kUserInfoLoaded).arg(info.User.trimmed()));
    RememberValues();
    if (!edtAPIServer->text().isEmpty())
        SetStep(stSuccess);
}

TV2ConfigInfo TUI_V2Oper::FormValues() const
{
    TV2ConfigInfo v;
    v.IP = edtServerIP->text().trimmed();
    v.Port = edtPort->text().trimmed();
    v.APIIP = edtAPIServer->text().trimmed();
    v.APIPort = edtAPIPort->text().trimmed();
    v.User = edtUser->text().trimmed();
    v.Pwd = edtPwd->text().trimmed();
    return v;
}

void TUI_V2Oper::RememberValues()
{
    remembered_ = FormValues();
}

void TUI_V2Oper::UpdateButtons()
{
    const bool last = step_ == stSuccess;
    btnPrev->setVisible(step_ != stServer);
    btnPrev->move(last ? kLeftSecond : kLeftFirst, kButtonTop);
    btnNext->SetCaption(U(last ? kFinish : kNext));
    btnNext->move(last ? kLeftThird : kLeftSecond, kButtonTop);
    btnNext->show();
    btnClose->setVisible(!last);
}

void TUI_V2Oper::SetNavEnabled(bool enabled)
{
    for (TQLSkinButton* b : {btnPrev, btnNext, btnClose})
        b->setEnabled(enabled);
    edtUser->setReadOnly(!enabled);
    edtPwd->setReadOnly(!enabled);
}

void TUI_V2Oper::SetEditsEnabled(bool enabled)
{
    for (QLineEdit* edit : {edtServerIP, edtPort, edtAPIServer, edtAPIPort, edtUser, edtPwd})
        edit->setEnabled(enabled);
}

bool TUI_V2Oper::ValidateStep(int step)
{
    const auto fail = [this](const char* text, QLineEdit* edit) {
        ShowMsg(U(text), true);
        edit->setFocus();
        return false;
    };
    const auto empty = [](const QLineEdit* edit) { return edit->text().trimmed().isEmpty(); };
    switch (step) {
    case stServer:
        if (empty(edtServerIP))
            return fail(kEnterAddress, edtServerIP);
        if (empty(edtPort))
            return fail(kEnterPort, edtPort);
        break;
    case stAPI: {
        if (empty(edtAPIServer))
            return fail(kEnterAddress, edtAPIServer);
        if (empty(edtAPIPort))
            return fail(kEnterPort, edtAPIPort);
        const TV2ConfigInfo v = FormValues();
        if (v.APIIP == remembered_.APIIP && v.APIPort == remembered_.APIPort)
            break;
        const QScopedValueRollback<bool> busy(busy_, true);
        ShowMsg(U(kChecking), false);
        SetNavEnabled(false);
        QCoreApplication::processEvents();
        const bool answered = CheckMeetingService(v.APIIP, v.APIPort, CheckTimeoutMs);
        SetNavEnabled(true);
        if (!answered)
            return fail(kCheckFailed, edtAPIServer);
        break;
    }
    case stUser:
        if (empty(edtUser))
            return fail(kEnterUser, edtUser);
        if (empty(edtPwd))
            return fail(kEnterPwd, edtPwd);
        break;
    default:
        break;
    }
    lbMsg->clear();
    return true;
}

bool TUI_V2Oper::SaveConfig(bool always)
{
    const TV2ConfigInfo values = FormValues();
    if (!always && values == remembered_)
        return true;
    const QScopedValueRollback<bool> busy(busy_, true);
    SetNavEnabled(false);
    ShowMsg(U(kSaving), false);
    try {
        SaveAndRestart(values);
    } catch (const std::exception&) {
        // A settings file that cannot be written: the old configuration stays in use.
        SetNavEnabled(true);
        ShowMsg(U(kSaveFailed), true);
        return false;
    }
    SetNavEnabled(true);
    RememberValues();
    return true;
}

void TUI_V2Oper::SaveAndRestart(const TV2ConfigInfo& values)
{
    if (!GenerateMeetingConfig(values))
        throw std::runtime_error("meeting settings not written");
    WriteV2Ini(values);
    ShowMsg(U(kRestarting), false);
    QCoreApplication::processEvents();
    Pause(RestartPauseMs);
    SwitchService(kConfigServer, false, kServiceTries);
    QCoreApplication::processEvents();
    SwitchService(kConfigServer, true, kServiceTries);
}

void TUI_V2Oper::btnNextClick()
{
    if (step_ == stSuccess) {
        close();
        return;
    }
    if (!ValidateStep(step_))
        return;
    if (step_ == stServer) {
        edtAPIServer->setText(edtServerIP->text());
        edtAPIPort->setText(edtPort->text());
    }
    if (step_ != stUser) {
        SetStep(step_ + 1);
        return;
    }
    if (!SaveConfig())
        return;
    lbMsg->clear();
    lbSerInfoExt->setText(Joined(edtServerIP->text(), edtPort->text()));
    lbApiInfoExt->setText(Joined(edtAPIServer->text(), edtAPIPort->text()));
    lbUserInfoExt->setText(U(kUserInfoSaved).arg(edtUser->text().trimmed()));
    SetStep(stSuccess);
}

void TUI_V2Oper::btnOKClick()
{
    if (!ValidateStep(step_))
        return;
    SetEditsEnabled(false);
    const bool saved = SaveConfig(true);
    SetEditsEnabled(true);
    if (saved)
        close();
}

void TUI_V2Oper::lbCancelV2Click()
{
    if (Dialogs().MessageBox(this, U(kConfirmCancel), U(CaptionHint), TMsgIcon::Question,
                             MB_OK | MB_CANCEL | MB_DEFBUTTON2) != MB_OK)
        return;
    ClearV2Config();
    close();
}
