#include "uOthers.h"

#include "uArchiveSwitch.h"
#include "uDialogs.h"
#include "uPageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText = "在此可以对信息管理平台用户的对话记录是否进行管理进行设置。   ";
constexpr const char* kTitleText = "信息安全管理 ";
constexpr const char* kOnButton = "开启";
constexpr const char* kOffButton = "关闭";
constexpr const char* kQuestion = "此操作将会导致重启即时通讯服务，\r\n客户端会暂时掉线，是否继续？";
constexpr const char* kStatusColor = "#008000";  // clGreen

struct TArchiveState {
    const char* button;
    const char* status;
    const char* explanation;
};

const TArchiveState kOn{kOffButton, "当前状态：已开启",
                        "关闭后，平台用户的对话记录都不能进行有效的管理，直到再次开启信息管理平台"};
const TArchiveState kOff{kOnButton, "当前状态：已关闭",
                         "开启后，平台用户的对话记录都可进行有效的管理，直到信息管理平台为关闭状态"};

}  // namespace

TFrmOthers::TFrmOthers(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmOthers");
    QVBoxLayout* column = MakePageColumn(this, kHeaderText);
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(24, 20, 24, 20);
    bodyColumn->setSpacing(14);
    column->addWidget(body, 1);

    auto* title = new QLabel(U(kTitleText), body);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bodyColumn->addWidget(title);
    lbl_IsOpen = new QLabel(body);
    lbl_IsOpen->setObjectName("lbl_IsOpen");
    lbl_IsOpen->setWordWrap(true);
    bodyColumn->addWidget(lbl_IsOpen);
    auto* row = new QHBoxLayout;
    lbl_msgStatus = new QLabel(body);
    lbl_msgStatus->setObjectName("lbl_msgStatus");
    lbl_msgStatus->setStyleSheet(QString("color: %1").arg(QLatin1String(kStatusColor)));
    Btn_Monitor = MakeButton(body, "Btn_Monitor", kOnButton);
    row->addWidget(lbl_msgStatus);
    row->addSpacing(16);
    row->addWidget(Btn_Monitor);
    row->addStretch(1);
    bodyColumn->addLayout(row);
    bodyColumn->addStretch(1);
    connect(Btn_Monitor, &QPushButton::clicked, this, &TFrmOthers::Btn_MonitorClick);
}

void TFrmOthers::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowState();
}

void TFrmOthers::ShowState()
{
    const TArchiveState& state = IsArchiveOn() ? kOn : kOff;
    Btn_Monitor->setText(U(state.button));
    lbl_msgStatus->setText(U(state.status));
    lbl_IsOpen->setText(U(state.explanation));
}

void TFrmOthers::Btn_MonitorClick()
{
    if (Dialogs().MessageBox(this, U(kQuestion), U(CaptionWarning), TMsgIcon::Question,
                             MB_OK | MB_CANCEL | MB_DEFBUTTON2)
        != MB_OK)
        return;
    const bool on = Btn_Monitor->text() == U(kOnButton);
    SwitchArchive(on);
    ShowState();
}
