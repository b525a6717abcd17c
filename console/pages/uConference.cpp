/*
 * Runs a page that lists group rooms in a grid and lets the user search them, delete one or hand
 * it to another member. LoadList is the centre: the first show reaches it through a timer, the
 * query and back buttons call it directly, and both changes end in it through RunBusy. It fills
 * the grid from rooms_ in order, so a grid row number is also an index into rooms_. DeleteGroup
 * and TransferOwner check that the room still exists and ask for confirmation before they change
 * anything.
 */
#include "uConference.h"

#include "QLSkinPanel.h"
#include "uCommon.h"
#include "uDialogs.h"
#include "uFrmUserSelect.h"
#include "uIMRoot.h"
#include "uPageParts.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText =
    "在此可以删除一些不需要的群组，以及设置群组的群主（为群组的拥有者）。";
constexpr const char* kCountFormat = "当前群组个数: %1个";
constexpr const char* kGoneText = "当前群组已经不存在!";
constexpr const char* kConfirmDelete = "您确认删除群组 [%1]?";
constexpr const char* kDeletingText = "正在进行群组删除操作，请稍后...";
constexpr const char* kNoMembersText = "当前群组还无成员信息,无法进行转让操作!";
constexpr const char* kSameOwnerText = "转让的成员不能与原创建人相同, 请您重新选择!";
constexpr const char* kConfirmTransfer = "您确认将当前群组的群主转让给 [%1]?";
constexpr const char* kTransferringText = "正在进行群组转让操作，请稍后...";

void Warn(QWidget* owner, const char* text)
{
    Dialogs().MessageBox(owner, U(text), U(CaptionAdmin), TMsgIcon::Warning, MB_OK);
}

// `defaultNo`: Enter answers No (a change that cannot be undone).
bool Confirmed(QWidget* owner, const QString& text, bool defaultNo)
{
    // Any answer other than Yes counts as a refusal.
    return Dialogs().MessageBox(owner, text, U(CaptionAdmin), TMsgIcon::Question,
                                MB_YES | MB_NO | (defaultNo ? MB_DEFBUTTON2 : 0)) == MB_YES;
}

}  // namespace

TFrmConference::TFrmConference(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmConference");
    QVBoxLayout* column = MakePageColumn(this, kHeaderText);
    QHBoxLayout* row = AddRow(column, this);
    QWidget* strip = row->parentWidget();
    btnDelConfer = MakeButton(strip, "btnDelConfer", "删除群组");
    btnTran = MakeButton(strip, "btnTran", "转让群主");
    auto* caption = new QLabel(U("群组名称或创建人："), strip);
    edtName = new QLineEdit(strip);
    edtName->setObjectName("edtName");
    edtName->setMaxLength(32);
    caption->setBuddy(edtName);
    edtName->setAccessibleName(U("群组名称或创建人"));
    btnQuery = MakeButton(strip, "btnQuery", "查询");
    row->addWidget(btnDelConfer);
    row->addWidget(btnTran);
    row->addStretch(1);
    row->addWidget(caption);
    row->addWidget(edtName);
    row->addWidget(btnQuery);

    QGridLayout* stack = AddStackArea(column, this);
    QWidget* area = stack->parentWidget();
    // The column order must match the cell order that LoadList passes to AppendGridRow; the last
    // two columns carry the ids.
    grdRoom = MakeGrid(area, "grdRoom",
                       {{"名称", 100}, {"创建人", 100}, {"创建时间", 30}, {"最后使用时间", 30},
                        {"RoomID", 0}, {"OwnerJID", 0}});
    pnlLoading = MakeLoadingPanel(area, "pnlLoading", U(DataLoadingText));
    pnlWorkStatus = MakeLoadingPanel(area, "pnlWorkStatus", QString());
    pnlWorkStatus->setFixedSize(320, 40);
    auto* busyRow = new QHBoxLayout(pnlWorkStatus);
    lbShowInfo = new QLabel(pnlWorkStatus);
    lbShowInfo->setObjectName("lbShowInfo");
    lbShowInfo->setAlignment(Qt::AlignCenter);
    busyRow->addWidget(lbShowInfo);
    // All three widgets share one cell, so stacking order decides what is seen: ShowLoading and
    // ShowWorkStatus raise the one that should be in front.
    stack->addWidget(grdRoom, 0, 0);
    stack->addWidget(pnlLoading, 0, 0);
    stack->addWidget(pnlWorkStatus, 0, 0, Qt::AlignCenter);

    QHBoxLayout* bottomRow = AddRow(column, this, "pnlBottom");
    QWidget* bottom = bottomRow->parentWidget();
    lbRefTime = new QLabel(bottom);
    lbRefTime->setObjectName("lbRefTime");
    btnBack = MakeButton(bottom, "btnBack", "返回列表");
    bottomRow->addWidget(lbRefTime);
    bottomRow->addStretch(1);
    bottomRow->addWidget(btnBack);

    btnDelConfer->setEnabled(false);
    btnTran->setEnabled(false);
    tmrLoad = MakeTimer(this, "tmrLoad", kLoadDelayMs);
    connect(tmrLoad, &QTimer::timeout, this, [this] { LoadList(QString()); });
    connect(btnQuery, &QPushButton::clicked, this, [this] {
        btnQuery->setEnabled(false);
        // The guard enables the button again however the handler is left.
        const auto enable = qScopeGuard([this] { btnQuery->setEnabled(true); });
        LoadList(edtName->text().trimmed());
    });
    // Enter goes through click(), which does nothing while the button is disabled, so a search by
    // keyboard follows the same path as one by mouse.
    connect(edtName, &QLineEdit::returnPressed, btnQuery, &QPushButton::click);
    connect(btnBack, &QPushButton::clicked, this, [this] { LoadList(QString()); });
    connect(btnDelConfer, &QPushButton::clicked, this, &TFrmConference::DeleteGroup);
    connect(btnTran, &QPushButton::clicked, this, &TFrmConference::TransferOwner);

    // InitPage
    lbRefTime->setText(U(kCountFormat).arg(0));
    // Done once, here: a manager that does not exist yet when the page is built gets no picker
    // from this page.
    if (IMRoot && IMRoot->ConferMgr)
        IMRoot->ConferMgr->ShowUserPicker = &TFrmUserSelect::Pick;
    ShowWorkStatus(false, QString());
}

void TFrmConference::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (loaded_)
        return;
    // Set before the load has run, so later shows neither reload the list nor lose the current
    // row, even if the first load brought nothing.
    loaded_ = true;
    tmrLoad->start();
}

void TFrmConference::ShowWorkStatus(bool busy, const QString& text)
{
    lbShowInfo->setText(text);
    pnlWorkStatus->setVisible(busy);
    if (busy)
        pnlWorkStatus->raise();
    for (QWidget* w : std::initializer_list<QWidget*>{btnDelConfer, btnTran, edtName, btnQuery,
                                                      grdRoom, btnBack})
        w->setEnabled(!busy);
    lbRefTime->setVisible(!busy);
}

void TFrmConference::ShowLoading(bool loading)
{
    // Delete and transfer need an open list, so rooms_ must already hold its new state when this
    // is called with false.
    const bool open = rooms_.has_value();
    btnBack->setEnabled(!loading);
    btnQuery->setEnabled(!loading);
    btnDelConfer->setEnabled(!loading && open);
    btnTran->setEnabled(!loading && open);
    if (loading)
        pnlLoading->raise();
    else
        grdRoom->raise();
}

bool TFrmConference::LoadingInFront() const
{
    return InFront(pnlLoading, grdRoom);
}

void TFrmConference::LoadList(const QString& filter)
{
    ShowLoading(true);
    {
        grdRoom->setUpdatesEnabled(false);
        // Runs at the end of the inner block, after rooms_ and the grid are filled, and also if
        // something throws. ShowLoading then reads the new rooms_, and the grid repaints once
        // instead of row by row.
        const auto shown = qScopeGuard([this] {
            grdRoom->setUpdatesEnabled(true);
            ShowLoading(false);
        });
        QString plain = filter;
        plain.remove('`');
        if (IMRoot && IMRoot->ConferMgr)
            IMRoot->ConferMgr->LoadRooms(EntDomain, plain, rooms_);
        grdRoom->setRowCount(0);
        if (rooms_) {
            for (const TRoomRow& r : *rooms_)
                AppendGridRow(grdRoom, {r.RoomName, r.OwnerName, r.CreateTime, r.LastTime,
                                        r.RoomID, r.Owner});
            // An empty result has no row 0 to select.
            if (!rooms_->isEmpty())
                grdRoom->selectRow(0);
        }
    }
    // Counts the rows found, not the whole domain: a filter that matches 3 rooms shows 3. If the
    // list did not open, the previous count stays.
    if (rooms_)
        lbRefTime->setText(U(kCountFormat).arg(rooms_->size()));
}

const TRoomRow* TFrmConference::CurrentRoom() const
{
    // currentRow() is -1 when nothing is current. The lookup holds only while the grid keeps the
    // order in which LoadList appended the rows. The returned pointer leads into rooms_, so do not
    // keep it across a reload.
    const int row = grdRoom->currentRow();
    if (!rooms_ || row < 0 || row >= rooms_->size())
        return nullptr;
    return &(*rooms_)[row];
}

bool TFrmConference::RoomStillThere(const QString& roomId, QString& members)
{
    // IMRoot and ConferMgr are not checked here; callers come with a row from CurrentRoom, which
    // LoadList can only have obtained through them.
    if (IMRoot->ConferMgr->RoomExists(roomId, members))
        return true;
    Warn(this, kGoneText);
    LoadList(QString());
    return false;
}

void TFrmConference::RunBusy(const char* text, const std::function<void()>& change)
{
    ShowWorkStatus(true, U(text));
    // User input stays queued meanwhile, so a click cannot start a second change from within this
    // call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);  // paint the line
    change();
    // Ending the busy state enables every control, whether a list is open or not. LoadList must
    // therefore come after it: its ShowLoading sets the delete and transfer buttons according to
    // rooms_ again.
    ShowWorkStatus(false, QString());
    LoadList(QString());
}

void TFrmConference::DeleteGroup()
{
    const TRoomRow* room = CurrentRoom();
    if (!room)
        return;
    // Copied by value because the row belongs to rooms_, which a reload replaces, while the calls
    // below may reload or wait for an answer.
    const QString roomId = room->RoomID;
    const QString roomName = room->RoomName;
    QString members;
    if (!RoomStillThere(roomId, members))
        return;
    if (!Confirmed(this, U(kConfirmDelete).arg(roomName), true))
        return;
    // Capturing by reference works because RunBusy calls the function before it returns.
    RunBusy(kDeletingText, [&] { IMRoot->ConferMgr->DeleteRoom(roomId); });
}

void TFrmConference::TransferOwner()
{
    const TRoomRow* room = CurrentRoom();
    if (!room)
        return;
    const QString roomId = room->RoomID;
    const QString owner = room->Owner;
    QString members;
    if (!RoomStillThere(roomId, members))
        return;
    if (members.trimmed().isEmpty()) {
        Warn(this, kNoMembersText);
        return;
    }
    // The current owner is left out of the choice, ignoring case: with owner "u1" and members
    // "U1\r\nu2", only "u2" is offered. If the owner is the sole member, the picker gets an empty
    // text.
    QStringList others;
    for (const QString& line : members.split("\r\n")) {
        if (line.compare(owner, Qt::CaseInsensitive) != 0)
            others << line;
    }
    TTranUserRcd chosen;
    IMRoot->ConferMgr->SelectUser(others.join("\r\n"), chosen);
    // An empty PID is taken as no choice, and the transfer ends without a message.
    if (chosen.PID.isEmpty())
        return;
    // Checked again on the result, since the picker's answer is not bound here to the list it was
    // given.
    if (chosen.JID.compare(owner, Qt::CaseInsensitive) == 0) {
        Warn(this, kSameOwnerText);
        return;
    }
    // Unlike deletion, Yes is the default button here.
    if (!Confirmed(this, U(kConfirmTransfer).arg(chosen.UserName), false))
        return;
    RunBusy(kTransferringText, [&] { IMRoot->ConferMgr->ChangeRoomOwner(roomId, chosen.JID); });
}
