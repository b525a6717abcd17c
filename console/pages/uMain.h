// The window the administrator works in: a header with the enterprise and the login
// state, the navigation bar RzGroupBar1 on the left (during the first-run guide the
// three-step guide panel pnlGuide in its place), the dock panel pnlDock in which the
// root object docks one page at a time (uPageHost), a status bar with the program
// version, a tray icon with its menu and two timers: the first page 200 ms after the
// first show, the database keep-alive every 600 s. It does no storage or service work
// itself: it calls the root object and the login routines of uCommon.
//
// Navigation: every item carries a numeric Tag; VisualStyleClick applies the rules
// (database down: only the status page; nobody logged in: the notice dialog instead)
// and asks the root object for the Tag's page.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include <memory>

class ITrayShell;
class QAbstractButton;
class QMenu;
class QStatusBar;
class QTimer;
class TPellowTrayIcon;
class TQLSkinPanel;
class TWindowClass;

// Tags of the navigation items the window itself refers to.
inline constexpr int kNavEntInfo = 10;
inline constexpr int kNavSecurity = 31;
inline constexpr int kNavServer = 32;
inline constexpr int kNavPwdEncode = 35;

// A label acting as a link: underlined, hand cursor, Clicked on a left click.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);
signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// An item of the navigation bar: a flat push button, checked while its page shows;
// its property Tag names the page.
class TNavItem : public QPushButton {
    Q_OBJECT
public:
    TNavItem(const QString& caption, int tag, QWidget* parent = nullptr);
};

class TFrmQuillonCfgMain : public QMainWindow {
    Q_OBJECT
public:
    // The desktop's notification area holds the tray icon.
    explicit TFrmQuillonCfgMain(QWidget* parent = nullptr);
    explicit TFrmQuillonCfgMain(std::unique_ptr<ITrayShell> trayShell, QWidget* parent = nullptr);
    ~TFrmQuillonCfgMain() override;

    // Handlers of the window messages 2034, 2035 and 2037.
    void ShowFormRestoreMsg();
    void CloseMainFormMsg();
    void RestoreWindowMsg();
    // Handlers of the console's own messages 5024 and 5025.
    void RefEntInfoMessage();
    void RefGuidePageMsg(int step);

    // The tray tip: the login state and the product's title.
    void UpdateTrayHint();
    // Branded mode: caption, hot-line text and tray icon of the reseller. The tray
    // icon is shown in every mode.
    void ApplyBranding();
    // Shows the error panel with the text in front of the docked page, or hides it
    // behind the pages.
    void ShowLoadError(bool show, const QString& text);
    // Guide mode on: the guide panel in place of the navigation bar.
    void SetGuidePnlStatus(bool on);
    // Steps 1-3: the step's labels orange, the others grey; other numbers change nothing.
    void SetGuidePage(int step);
    // Restored flag set: later shows no longer choose the first page again.
    void RestoreWindow();

    // Page selection for the item (see the header comment); null does nothing.
    void VisualStyleClick(QAbstractButton* item);
    // The status page first; the database connected: the enterprise's AccountID, the
    // error panel hidden and the keep-alive timer running.
    void ChooseFirstPage();
    // The information-security item is shown exactly when its page is available.
    void UpdateSecurityItem();
    // The navigation item with the tag (the first one), null when none exists.
    QAbstractButton* NavItem(int tag) const;
    // The selected item, null when none is.
    QAbstractButton* SelectedNavItem() const;

    QWidget* pnlDock;

public slots:
    void UpdateLoginState();
    void ShowServerPage();
    void FinishGuide();

protected:
    // Refused while the root object is busy or a wait runs, and without an enterprise
    // (the organisation page is opened instead); otherwise asks the administrator.
    // An allowed close frees the root object and closes the start-up form.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Minimising hides the window into the tray.
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildHeader(QWidget* parent);
    QWidget* BuildGuidePanel(QWidget* parent);
    QWidget* BuildNavigation(QWidget* parent);
    QAbstractButton* AddNavItem(QWidget* group, int tag, const QString& caption);
    void SelectNavItem(QAbstractButton* item);
    bool CloseAllowed();
    void OnWindowMessage(int message);
    void OnLoadTimer();
    void ChangePasswordClick();

    TWindowClass* windowClass_;
    bool restored_ = false;
    TQLSkinPanel* pnlTop = nullptr;
    QLabel* lbAccountName = nullptr;
    QLabel* lbAdminInfo = nullptr;
    TLinkLabel* lbLoginLink = nullptr;
    TLinkLabel* lbChgPwd = nullptr;
    QLabel* lbGuide = nullptr;
    QLabel* lbHelp = nullptr;
    TLinkLabel* lblWebMgr = nullptr;
    TQLSkinPanel* pnlOrg = nullptr;
    QWidget* pnlGuide = nullptr;
    QWidget* RzGroupBar1 = nullptr;
    TQLSkinPanel* pnlError = nullptr;
    QLabel* lbLoadInfo = nullptr;
    QLabel* stsSection = nullptr;
    QTimer* tmrLoad = nullptr;
    QTimer* tmrQuery = nullptr;
    TPellowTrayIcon* PellowTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
};

extern QPointer<TFrmQuillonCfgMain> FrmQuillonCfgMain;
