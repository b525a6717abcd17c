#include "uUserSkin.h"

#include "uPageParts.h"

#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText = "您可以在此进行皮肤定制";

struct TSkinTool {
    const char* name;
    const char* text;
    const char* hint;
};

const TSkinTool kTools[] = {
    {"btnPreview", "预览", ""},
    {"btnSave", "保存", ""},
    {"btnPublish", "发布", "发布VI到客户端"},
    {"btnDefault", "恢复默认", ""},
    {"btnTest", "测试", ""},
};

struct TSkinGroup {
    const char* name;
    const char* caption;
    std::initializer_list<const char*> labels;
};

const TSkinGroup kGroups[] = {
    {"pnlOptBasic", "基本设置", {"客户端标题", "默认头像Logo", "公司名称", "公司主页", "关于对话框中的Logo"}},
    {"pnlOptStatus", "在线状态", {"在线", "离开", "离线", "隐身"}},
    {"pnlOptMain", "主界面", {"背景图片", "主菜单正常", "主菜单激活"}},
};

// A group of the bar: its head opens and closes the labels below it.
QWidget* MakeGroup(QWidget* parent, const TSkinGroup& group)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(group.name);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QToolButton(panel);
    head->setObjectName(QString(group.name) + "_Head");
    head->setText(U(group.caption));
    head->setCheckable(true);
    head->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    head->setArrowType(Qt::RightArrow);
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    head->setMinimumHeight(26);
    column->addWidget(head);
    auto* body = new QWidget(panel);
    body->setObjectName(QString(group.name) + "_Body");
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(24, 6, 8, 6);
    for (const char* text : group.labels)
        lines->addWidget(new QLabel(U(text), body));
    body->setVisible(false);
    column->addWidget(body);
    QObject::connect(head, &QToolButton::toggled, body, [head, body](bool open) {
        body->setVisible(open);
        head->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return panel;
}

}  // namespace

TFrmUserSkin::TFrmUserSkin(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmUserSkin");
    QVBoxLayout* column = MakePageColumn(this, kHeaderText);
    auto* tools = new QToolBar(this);
    tools->setObjectName("tbSkin");
    for (const TSkinTool& t : kTools) {
        auto* button = new QToolButton(tools);
        button->setObjectName(t.name);
        button->setText(U(t.text));
        button->setToolTip(U(t.hint));
        tools->addWidget(button);
    }
    column->addWidget(tools);
    auto* bar = new QWidget(this);
    bar->setObjectName("grpOptions");
    auto* groups = new QVBoxLayout(bar);
    groups->setContentsMargins(8, 8, 8, 8);
    for (const TSkinGroup& g : kGroups)
        groups->addWidget(MakeGroup(bar, g));
    groups->addStretch(1);
    column->addWidget(bar, 1);
}
