// Main window of the console. For now it carries only what the start-up, the
// single-instance test and the shut-down need: its window class and the messages
// other programs send it.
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

protected:
    // Refused while the root object is busy or a wait runs; otherwise frees the root
    // object and closes the start-up form. The window itself is destroyed afterwards.
    void closeEvent(QCloseEvent* event) override;

private:
    void OnWindowMessage(int message);

    TWindowClass* windowClass_;
};

extern QPointer<TFrmQuillonCfgMain> FrmQuillonCfgMain;
