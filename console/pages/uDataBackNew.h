// The docked page "数据备份/还原": the backup and restore histories that the
// managers keep (QL_DataBackupMgr, QL_DataRestoreMgr), newest first, their
// counts, and the buttons that open the backup and the restore dialog. The
// managers ask for a reload (message 2037) after every finished run.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class TQLSkinPageControl;

class TUI_DataBackMgr : public QWidget {
    Q_OBJECT
public:
    explicit TUI_DataBackMgr(QWidget* parent = nullptr);

    void LoadBackupLog();
    void LoadRestoreLog();
    void ShowLogCount();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void RefreshLogs();

    QPushButton* Btn_DataBackup = nullptr;
    QPushButton* Btn_DataRestore = nullptr;
    QLabel* lbCount = nullptr;
    TQLSkinPageControl* pgcPreview = nullptr;
    QTreeWidget* lvBackLog = nullptr;
    QTreeWidget* lvRestoreLog = nullptr;
};
