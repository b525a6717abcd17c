// The member status page: the enterprise's members online now, with the online
// rate, read by LoadOnlineUsers (uCommon) 200 ms after the first show and again
// when the administrator refreshes.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TQLSkinPanel;

class TFrmUserStatus : public QWidget {
    Q_OBJECT
public:
    explicit TFrmUserStatus(QWidget* parent = nullptr);

    void LoadStatus();
    void ShowLoading(bool loading);
    bool LoadingInFront() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool loaded_ = false;
    QPushButton* btnRef = nullptr;
    QLabel *lbOnlineStatus = nullptr, *lbOnlineStatusExt = nullptr, *lbRefTime = nullptr;
    QTableWidget* grdUser = nullptr;
    TQLSkinPanel* pnlLoading = nullptr;
    QTimer* tmrLoad = nullptr;
};
