// What the backup and the restore dialog share: a fixed dialog over the main
// window, which it disables while it is shown; the controls that follow the
// manager's posted messages (progress bar, status and size lines, busy
// picture, and the four controls a running worker disables); the refused
// close while a worker runs; and the choice of a folder with the system's
// folder chooser. The work itself is the manager's (QL_DataBackupMgr,
// QL_DataRestoreMgr); a dialog only sets its inputs and starts it.
#pragma once

#include "QLSysUtils.h"
#include "uDialogs.h"
#include "uIMRoot.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class TDataTask;
class TQLSkinEdit;
class TQLSkinPanel;
class TQLSkinProgressBar;

// A label that shows its whole text when it fits and ends it with an ellipsis
// otherwise; text() stays the whole text.
class TEllipsisLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TDataTaskDialog : public QWidget {
    Q_OBJECT
public:
    // `owner`: the main window (MainHandle), which owns this window of its own.
    TDataTaskDialog(QWidget* owner, const char* objectName, int clientHeight);
    ~TDataTaskDialog() override;

    QPointer<QWidget> MainHandle;

    // The manager's message: the control it names shows the manager's value.
    // Nothing when the manager does not exist.
    void TaskMessage(int message);
    // False (with its warning) while a worker runs.
    bool CanClose();

protected:
    // The manager this dialog drives; null when the root object has none.
    virtual TDataTask* Task() const = 0;
    // Its calculated size is forgotten: the next run needs a new calculation.
    virtual void ForgetCalculation() = 0;
    // The clicks of the calculate, run and browse buttons.
    virtual void CalculateClick() = 0;
    virtual void RunClick() = 0;
    virtual void ViewPathClick() = 0;

    // Connects the manager's messages and the three buttons; call once the
    // controls exist.
    void ConnectTask();
    // A folder from the system's chooser, starting at ClientConfig.db
    // DBBackupPath when that folder exists; empty on cancel.
    QString ChooseFolder();
    // The trimmed path of edt_FilePath when it names an existing folder, else
    // empty after the warning "请选择正确的路径！".
    QString CheckedFolder();
    // Runs a start of the manager; what it throws ends it quietly (the manager
    // reports its failures itself).
    static void StartQuietly(const std::function<void()>& start);
    // The status line cleared and the bar at 0, before a run.
    void ClearProgress();
    // The radio group's chosen item, 0 for the first.
    int ItemIndex() const;
    void SetItemIndex(int index);

    // Builders of the fixed layout.
    QLabel* AddLabel(const char* name, const char* text, QPoint at);
    QPushButton* AddButton(const char* name, const char* text, const QRect& geometry);
    void AddRadioGroup(const char* name, const QRect& geometry,
                       std::initializer_list<const char*> items, int checked);
    void AddPathEdit(const QRect& edit, const QRect& button);
    void AddProgress(const QRect& picture, const QRect& status, QPoint barLabel,
                     const char* barName, const QRect& bar, const char* runName,
                     const char* runText, const QRect& run);
    // 宋体 12 px, the notice's font.
    static QFont SongFont();
    // ClientConfig.db [appservice] `key` as a number; -1 when it is none.
    static int ReadClientInt(const char* key);
    // Sets the text and fits the label to it.
    static void SetLabelText(QLabel* label, const QString& text);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    TQLSkinPanel* pnl_Center = nullptr;
    QLabel* lbl_InfoSize1 = nullptr;
    TEllipsisLabel* lbl_bakstatus = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* Btn_CalculateSize = nullptr;
    QPushButton* btn_ViewPath = nullptr;
    QPushButton* runButton = nullptr;
    TQLSkinEdit* edt_FilePath = nullptr;
    TQLSkinProgressBar* bar = nullptr;
    QGroupBox* radioGroup = nullptr;
    QButtonGroup* radioItems = nullptr;
};

// A dialog over the manager that the root object keeps in `Member`.
template <class TMgr, std::unique_ptr<TMgr> TIMRoot::*Member>
class TManagerDialog : public TDataTaskDialog {
protected:
    using TDataTaskDialog::TDataTaskDialog;
    static TMgr* Manager() { return IMRoot ? (IMRoot->*Member).get() : nullptr; }
    TDataTask* Task() const override { return Manager(); }
    void ForgetCalculation() override
    {
        if (TMgr* mgr = Manager())
            mgr->TotalSize = 0;
    }
    // The start of a run: the progress cleared, the chosen folder checked into
    // `folder` and a calculation required (else the warning `noCalculationText`).
    // The manager when the run may go on.
    TMgr* PrepareRun(QString& folder, const char* noCalculationText)
    {
        ClearProgress();
        folder = CheckedFolder();
        TMgr* mgr = Manager();
        if (folder.isEmpty() || !mgr)
            return nullptr;
        if (mgr->TotalSize != 0)
            return mgr;
        ShowWarning2(QString::fromUtf8(noCalculationText));
        return nullptr;
    }
};
