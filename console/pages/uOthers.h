// The information-security page: whether the users' conversations are archived,
// and the switch that turns the archive on or off and restarts the IM server
// (uArchiveSwitch).
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class TFrmOthers : public QWidget {
    Q_OBJECT
public:
    explicit TFrmOthers(QWidget* parent = nullptr);

    // Button, status and explanation from the stored switch.
    void ShowState();
    void Btn_MonitorClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel *lbl_IsOpen = nullptr, *lbl_msgStatus = nullptr;
    QPushButton* Btn_Monitor = nullptr;
};
