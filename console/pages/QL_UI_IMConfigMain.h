// The first-run wizard: a modal window that leads the administrator through the
// database (the suite's own MariaDB or an existing server), the server address and
// the storage folder of the file cabinet, and closes with OK once every file is
// written, the services run and the built-in administrator is logged in. The steps
// themselves are in console/core/uConfigWizard; this form orders them, shows their
// warnings and moves between its pages (no tab is ever visible).
//
// A failing step shows its warning and the failure page, whose "返回配置" leads back
// to the page the step was started from; nothing goes on after a failure.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class TExcuteProcThread;
class TQLSkinButton;
class TQLSkinPanel;

class TUI_IMConfigMain : public QDialog {
    Q_OBJECT
public:
    explicit TUI_IMConfigMain(QWidget* parent = nullptr);
    ~TUI_IMConfigMain() override;

    // Page moves: the next or previous page with a Tag above 0 from the step index.
    void NextStep();
    void PrevStep();
    // Shows the page; an input page shown before is remembered as the return page.
    void GoToPage(QWidget* page);
    void ShowPage(QWidget* page);
    // The failure page; empty texts keep the standard ones.
    void ShowFail(const QString& title = QString(), const QString& tip = QString());
    void ShowSuccess(const QString& title, const QString& text);
    void ShowDBSuccess(const QString& address, const QString& port, const QString& account,
                       const QString& password);
    // The step indicator: the panel of that Tag highlighted.
    void ColourStep(int step);

    int StepIndex() const { return stepIndex_; }
    QWidget* ReturnPage() const { return returnPage_; }
    bool DBSaved() const { return dbSaved_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildHeader();
    QWidget* BuildConfigTab();
    void FormShow();
    QWidget* AddPage(const char* name, const char* caption, int tag);

    void qlskinbtnHavaDBClick();
    void qlskinbtnInstallDBClick();
    void btnTestConnectClick();
    void BtnDBSaveClick();
    void btnDBSucessNextClick();
    void btnSaveLocalClick();
    void BtnAppsSaveClick();
    void BtnIMSaveClick();
    void BtnViewPathClick();
    void BtnFpathSaveClick();
    void Lbl_clientClick();
    // Warns and focuses the refused field; false when the database inputs are refused.
    bool CheckDBInputs();
    // Runs every service still stopped on the worker and waits for it to end.
    void StartServicesOnWorker();
    void FinishSetup();

    int stepIndex_ = 0;
    QPointer<QWidget> returnPage_;
    bool dbSaved_ = false;
    std::unique_ptr<TExcuteProcThread> worker_;

    QLabel* SetConfigLabel = nullptr;
    QLabel* ViewStatusLabel = nullptr;
    QLabel* lblTitleCall = nullptr;
    QLabel* Lbl_client = nullptr;
    QLabel* lbl_wxts = nullptr;
    QStackedWidget* PgcMain = nullptr;
    QWidget* TabSetConfig = nullptr;
    QWidget* TabViewStatus = nullptr;
    QWidget* qlsknpnlDirect = nullptr;
    TQLSkinPanel* DBPanel = nullptr;
    TQLSkinPanel* AppsPanel = nullptr;
    TQLSkinPanel* FilepathPanel = nullptr;
    TQLSkinPanel* IMPanel = nullptr;
    QStackedWidget* PgcSetConfig = nullptr;
    QWidget* TabDBSelect = nullptr;
    QWidget* TabSetDBCfg = nullptr;
    QWidget* TabSetIMCfg = nullptr;
    QWidget* TabSetAppsCfg = nullptr;
    QWidget* TabSetFilePathCfg = nullptr;
    QWidget* TabConnecting = nullptr;
    QWidget* TabConnectFail = nullptr;
    QWidget* TabConnectSuccessful = nullptr;
    QWidget* TabDBSuccess = nullptr;
    QLabel* lblHasDB = nullptr;
    QLabel* lblDBSetup = nullptr;
    QLineEdit* DBipedit = nullptr;
    QLineEdit* SknedtPort = nullptr;
    QLineEdit* DBuseredit = nullptr;
    QLineEdit* DBpsw = nullptr;
    QPushButton* btnTestConnect = nullptr;
    QPushButton* BtnDBSave = nullptr;
    QLineEdit* JabberIPEdit = nullptr;
    QPushButton* BtnIMSave = nullptr;
    QLineEdit* AppsIPEdit = nullptr;
    QPushButton* BtnAppsSave = nullptr;
    QLineEdit* FilePathEdit = nullptr;
    QPushButton* BtnViewPath = nullptr;
    QPushButton* BtnFpathSave = nullptr;
    QLabel* WaitImg = nullptr;
    QLabel* lblFailTiitle = nullptr;
    QLabel* lblFailTip = nullptr;
    QLabel* PgcNameLabel = nullptr;
    QLabel* IpLabel = nullptr;
    QLabel* lblDBSucessTip = nullptr;
};
