// The wait window of a reinstall: shown while the console carries the previous
// installation's settings over and sets the suite up again. While it exists a
// second console start ends at once (it finds the window class).
#pragma once

#include <QWidget>

class QLabel;
class QMovie;
class TWindowClass;

class TUI_RestoreAndUpdate : public QWidget {
    Q_OBJECT
public:
    // Without owner, borderless, centred on the screen; registers its window class.
    TUI_RestoreAndUpdate();
    ~TUI_RestoreAndUpdate() override;

    QLabel* lbl_info;
    QLabel* WaitImg;

protected:
    // Plays <console folder>image/wait.gif when it exists (errors ignored).
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FreeAnimation();

    TWindowClass* windowClass_;
    QMovie* animation_ = nullptr;
};
