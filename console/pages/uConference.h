// The group management page: the enterprise's groups (conference rooms) with a
// search by group name or creator, deletion of a group and the hand-over of a
// group to another member through the member picker. The room work is the
// conference manager's (uConferenceMgr); the page loads its list 200 ms after its
// first show and after every change.
#pragma once

#include "uConferenceMgr.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class TQLSkinPanel;

class TFrmConference : public QWidget {
    Q_OBJECT
public:
    explicit TFrmConference(QWidget* parent = nullptr);

    // The domain's groups whose name or creator holds the filter (backquotes dropped).
    void LoadList(const QString& filter);
    void DeleteGroup();
    void TransferOwner();
    void ShowLoading(bool loading);
    void ShowWorkStatus(bool busy, const QString& text);
    bool LoadingInFront() const;
    const TRoomSet& Rooms() const { return rooms_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The current row; null while the list is closed or nothing is current.
    const TRoomRow* CurrentRoom() const;
    // Warns and reloads when the room has gone; members := its member JIDs.
    bool RoomStillThere(const QString& roomId, QString& members);
    // The busy line with the text while the change runs, then the whole list again.
    void RunBusy(const char* text, const std::function<void()>& change);

    bool loaded_ = false;
    TRoomSet rooms_;
    QPushButton *btnDelConfer = nullptr, *btnTran = nullptr, *btnQuery = nullptr,
                *btnBack = nullptr;
    QLineEdit* edtName = nullptr;
    QTableWidget* grdRoom = nullptr;
    TQLSkinPanel* pnlWorkStatus = nullptr;
    QLabel* lbShowInfo = nullptr;
    TQLSkinPanel* pnlLoading = nullptr;
    QLabel* lbRefTime = nullptr;
    QTimer* tmrLoad = nullptr;
};
