// Main window of the console. For now it carries only what the start-up, the
// single-instance test and the shut-down need: its window class, the messages
// other programs and the root object send it, and the dock panel pnlDock that the
// root object docks its pages into.
#pragma once

#include <QMainWindow>
#include <QPointer>

class TWindowClass;

class TFrmQuillonCfgMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFrmQuillonCfgMain(QWidget* parent = nullptr);
    ~TFrmQuillonCfgMain() override;

    // Handlers of the window messages 2034, 2035 and 2037.
    void ShowFormRestoreMsg();
    void CloseMainFormMsg();
    void RestoreWindowMsg();
    // Handlers of the console's own messages 5024 and 5025.
    void RefEntInfoMessage();
    void RefGuidePageMsg(int step);

    QWidget* pnlDock;

protected:
    // Refused while the root object is busy or a wait runs; otherwise frees the root
    // object and closes the start-up form. The window itself is destroyed afterwards.
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void OnWindowMessage(int message);

    TWindowClass* windowClass_;
};

extern QPointer<TFrmQuillonCfgMain> FrmQuillonCfgMain;
