/*
 * Shows a modal list of users and hands the selected one back to the caller. The constructor
 * builds the controls and ties the grid, the search drop-down and the two buttons to select_,
 * which holds the users and the current index. Showing the dialog starts a timer, and its timeout
 * fills the grid. From then on grid clicks and search hits both move select_.Current, and the OK
 * button turns that index into chosen_.
 */
#include "uFrmUserSelect.h"

#include "QLSkinEdit.h"
#include "QLSkinPanel.h"
#include "uPageParts.h"
#include "untSearchDropDown.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 221;
constexpr int kHeight = 350;
constexpr int kButtonBarHeight = 36;

}  // namespace

TFrmUserSelect::TFrmUserSelect(const QString& members, QWidget* parent) : QDialog(parent)
{
    setObjectName("FrmUserSelect");
    setWindowTitle(QString::fromUtf8("人员选择"));
    setFixedSize(kWidth, kHeight);
    select_.Members = members;
    // A search hit carries a JID as its key. LocateJID moves the current index, and ShowCurrent
    // then moves the grid to match.
    select_.Search.OnSelect = [this](TDataCollectionItem& row) {
        select_.LocateJID(row.Key);
        ShowCurrent();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* panel = new TQLSkinPanel(this);
    panel->SetBorderWidth(1);
    panel->SetColor(clWhite);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(4, 4, 4, 4);
    edtFind = new TQLSkinEdit(panel);
    edtFind->setObjectName("edtFind");
    edtFind->setAccessibleName(select_.Search.Hint);
    inner->addWidget(edtFind);
    grdUser = MakeGrid(panel, "grdUser", {{"用户名", 0}});
    grdUser->setColumnHidden(0, false);
    grdUser->setColumnWidth(0, 190);
    inner->addWidget(grdUser, 1);
    column->addWidget(panel, 1);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(kButtonBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    auto* btnOK = new QPushButton(QString::fromUtf8("确定"), bar);
    btnOK->setObjectName("btnOK");
    auto* btnClose = new QPushButton(QString::fromUtf8("取消"), bar);
    btnClose->setObjectName("btnClose");
    row->addStretch(1);
    row->addWidget(btnOK);
    row->addWidget(btnClose);
    column->addWidget(bar);
    connect(btnOK, &QPushButton::clicked, this, &TFrmUserSelect::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Qt reports row -1 when the grid loses its current cell, as when its rows are cleared. The
    // range test drops that, so select_.Current survives a refill.
    connect(grdUser, &QTableWidget::currentCellChanged, this, [this](int r) {
        if (select_.Users && r >= 0 && r < select_.Users->size())
            select_.Current = r;
    });

    dropDown_ = new TSearchDropDown(select_.Search, edtFind);
    tmrLoad = new QTimer(this);
    tmrLoad->setSingleShot(true);
    tmrLoad->setInterval(kLoadDelayMs);
    connect(tmrLoad, &QTimer::timeout, this, &TFrmUserSelect::LoadUsers);
}

TFrmUserSelect::~TFrmUserSelect()
{
    // Deleted in the destructor body, while select_.Search and edtFind, which it was given, still
    // exist.
    delete dropDown_;
}

void TFrmUserSelect::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    tmrLoad->start();
}

void TFrmUserSelect::LoadUsers()
{
    select_.LoadUsers();
    select_.RebuildRows();
    // Rows are appended in the order of Users, so a grid row number is also an index into Users.
    grdUser->setRowCount(0);
    if (select_.Users) {
        for (const TTranUserRcd& user : *select_.Users)
            AppendGridRow(grdUser, {user.UserName});
    }
    ShowCurrent();
}

void TFrmUserSelect::ShowCurrent()
{
    if (select_.Current >= 0)
        grdUser->setCurrentCell(select_.Current, 0);
}

void TFrmUserSelect::btnOKClick()
{
    // When Accept refuses, the dialog stays open.
    if (!select_.Accept(chosen_))
        return;
    accept();
}

bool TFrmUserSelect::Pick(const QString& members, TTranUserRcd& chosen)
{
    TFrmUserSelect picker(members);
    if (picker.exec() != QDialog::Accepted)
        return false;
    // Reached only after OK, so a cancelled pick leaves the caller's record untouched.
    chosen = picker.Chosen();
    return true;
}
