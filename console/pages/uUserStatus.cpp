#include "uUserStatus.h"

#include "QLSkinPanel.h"
#include "uCommon.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uUtils.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText = "在此查看你组织人员的在线情况，辅助您高效的管理组织。";
constexpr const char* kRefreshText = "刷新列表";
constexpr const char* kRefTimeFormat = "最近刷新 %1";
constexpr const char* kCountFormat = "当前在线：%1人  总成员数：%2人";
constexpr const char* kRateFormat = "成员在线率: %1%";

}  // namespace

TFrmUserStatus::TFrmUserStatus(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmUserStatus");
    QVBoxLayout* column = MakePageColumn(this, kHeaderText);
    QHBoxLayout* row = AddRow(column, this);
    QWidget* strip = row->parentWidget();
    btnRef = MakeButton(strip, "btnRef", kRefreshText);
    lbOnlineStatus = new QLabel(strip);
    lbOnlineStatus->setObjectName("lbOnlineStatus");
    lbOnlineStatus->setStyleSheet("color: #800000");  // clMaroon
    lbOnlineStatusExt = new QLabel(strip);
    lbOnlineStatusExt->setObjectName("lbOnlineStatusExt");
    lbRefTime = new QLabel(strip);
    lbRefTime->setObjectName("lbRefTime");
    lbRefTime->setStyleSheet("color: #808080");  // clGray
    row->addWidget(btnRef);
    row->addSpacing(12);
    row->addWidget(lbOnlineStatus);
    row->addSpacing(12);
    row->addWidget(lbOnlineStatusExt);
    row->addStretch(1);
    row->addWidget(lbRefTime);

    QGridLayout* stack = AddStackArea(column, this);
    QWidget* area = stack->parentWidget();
    grdUser = MakeGrid(area, "grdUser",
                       {{"成员", 32}, {"部门", 20}, {"职务", 20}, {"登录时间", 20}, {"状态", 20}});
    pnlLoading = MakeLoadingPanel(area, "pnlLoading", U(DataLoadingText));
    stack->addWidget(grdUser, 0, 0);
    stack->addWidget(pnlLoading, 0, 0);

    tmrLoad = MakeTimer(this, "tmrLoad", kLoadDelayMs);
    connect(tmrLoad, &QTimer::timeout, this, [this] {
        const auto shown = qScopeGuard([this] { ShowLoading(false); });
        LoadStatus();
    });
    connect(btnRef, &QPushButton::clicked, this, [this] {
        btnRef->setEnabled(false);
        const auto enable = qScopeGuard([this] { btnRef->setEnabled(true); });
        LoadStatus();
    });
    ShowLoading(true);
}

void TFrmUserStatus::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (loaded_)
        return;
    loaded_ = true;
    tmrLoad->start();
}

void TFrmUserStatus::ShowLoading(bool loading)
{
    btnRef->setEnabled(!loading);
    if (loading)
        pnlLoading->raise();
    else
        grdUser->raise();
}

bool TFrmUserStatus::LoadingInFront() const
{
    return InFront(pnlLoading, grdUser);
}

void TFrmUserStatus::LoadStatus()
{
    QList<TOnlineUser> users;
    int total = 0;
    grdUser->setUpdatesEnabled(false);
    LoadOnlineUsers(CurAccountID, users, total);
    grdUser->setRowCount(0);
    for (const TOnlineUser& u : users)
        AppendGridRow(grdUser, {u.UserName, u.Dept, u.Title, u.LoginDate, u.UserStatus});
    grdUser->setUpdatesEnabled(true);
    const int online = int(users.size());
    lbOnlineStatusExt->setText(U(kCountFormat).arg(online).arg(total));
    if (online == 0) {
        lbOnlineStatus->setText(U(kRateFormat).arg(0));
        return;
    }
    lbRefTime->setText(
        U(kRefTimeFormat).arg(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm")));
    lbOnlineStatus->setText(U(kRateFormat).arg(Percent(total, online)));
}
