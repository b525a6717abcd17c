// The video-meeting wizard: the meeting server's address, the interface address
// (checked over HTTP), the account, then a summary. uAddOnConfig (console/core)
// writes v2.ini and the meeting settings of the web application; the wizard then
// restarts the configuration server.
#pragma once

#include "uShareTypes.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class TLinkLabel;
class TQLSkinButton;

class TUI_V2Oper : public QDialog {
    Q_OBJECT
public:
    enum TStep { stServer, stAPI, stUser, stSuccess };

    // Blocks its owner (the main window) while it is open; frees itself when closed.
    // Opens on the summary when v2.ini holds an interface address.
    explicit TUI_V2Oper(QWidget* owner);

    int Step() const { return step_; }
    void SetStep(int step);
    // The message line: red when `red`, else green.
    void ShowMsg(const QString& text, bool red);

    // How long the interface check waits for an answer, and the pause before the
    // configuration server is restarted.
    int CheckTimeoutMs = 10000;
    int RestartPauseMs = 1000;

    QStackedWidget* PCV2;
    QLineEdit* edtServerIP;
    QLineEdit* edtPort;
    QLineEdit* edtAPIServer;
    QLineEdit* edtAPIPort;
    QLineEdit* edtUser;
    QLineEdit* edtPwd;
    QLabel* lbSerInfoExt;
    QLabel* lbApiInfoExt;
    QLabel* lbUserInfoExt;
    TLinkLabel* RzLabel9;
    TLinkLabel* lbCancelV2;
    QLabel* lbMsg;
    TQLSkinButton* btnPrev;
    TQLSkinButton* btnNext;
    TQLSkinButton* btnClose;
    TQLSkinButton* btnOK;

protected:
    // Refused while the interface check or the save runs.
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadConfig();
    TV2ConfigInfo FormValues() const;
    void RememberValues();
    void UpdateButtons();
    void SetNavEnabled(bool enabled);
    void SetEditsEnabled(bool enabled);
    bool ValidateStep(int step);
    // Saves the values unless they are the remembered ones (`always`: saves anyway).
    bool SaveConfig(bool always = false);
    void SaveAndRestart(const TV2ConfigInfo& values);
    void btnNextClick();
    void btnOKClick();
    void lbCancelV2Click();

    int step_ = stServer;
    bool busy_ = false;
    TV2ConfigInfo remembered_;
};
