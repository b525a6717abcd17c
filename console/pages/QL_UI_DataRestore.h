// The dialog "数据还原": measures a chosen backup set, asks before restoring a
// set that holds only the database or only the files, and starts or resumes a
// restore of the restore manager (QL_DataRestoreMgr), following its progress
// messages.
#pragma once

#include "QL_DataRestoreMgr.h"
#include "uDataTaskDialog.h"

class TUI_DataRestore : public TManagerDialog<TDataRestoreMgr, &TIMRoot::DataRestoreMgr> {
    Q_OBJECT
public:
    explicit TUI_DataRestore(QWidget* owner = nullptr);

    void Btn_CalculateSizeClick();
    void Btn_RestoreClick();
    void btn_ViewPathClick();
    void ResumeRestore();

protected:
    void CalculateClick() override { Btn_CalculateSizeClick(); }
    void RunClick() override { Btn_RestoreClick(); }
    void ViewPathClick() override { btn_ViewPathClick(); }
    void showEvent(QShowEvent* event) override;
};
