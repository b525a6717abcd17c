// The web application's management pages shown inside the console: each page
// fills itself with an embedded browser that opens a signed link (uWebLinks)
// logging the administrator in. A loading panel lies over the browser until the
// browser reports its page loaded; a page without link keeps the failure text.
// Every show navigates again, 100 ms after it. A page whose load failed shows the
// browser's error page and is loaded again at its next show.
//
// One class serves the eight pages; each is made by its row of kWebPages (class
// name, browser name, action word). The organisation page adds the first-run
// guide's "下一步" bar, the application page its header with the SMS and
// video-meeting buttons.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QTimer;
class QWebEngineView;
class TQLSkinPanel;

inline constexpr const char* WebLoadingText = "正在加载页面信息，请稍后......";
inline constexpr const char* WebNoLinkText = "数据加载失败，请稍后重试！";
// The embedded browser's engine could not run (no display, no graphics).
inline constexpr const char* WebEngineDownText = "网页浏览组件无法运行，页面不能显示。";

// Readies the embedded browser's engine; call before the application object is
// made. The engine shares its graphics contexts with the application, and as
// Chromium refuses to run as root with its sandbox, root runs it without.
void PrepareWebEngine();

class TFrmWebPage : public QWidget {
    Q_OBJECT
public:
    struct TKind {
        const char* className;
        const char* browserName;
        const char* action;
    };
    explicit TFrmWebPage(const TKind& kind, QWidget* parent = nullptr);

    // The page's signed link; empty when none can be built.
    QString GetURL() const;
    // Builds the link, brings the loading panel to the front and navigates.
    void LoadPage();
    Q_INVOKABLE virtual void ReloadPage() { LoadPage(); }
    void ShowLoading(bool loading);
    bool LoadingInFront() const;

    QWebEngineView* Browser() const { return browser_; }
    TQLSkinPanel* LoadPanel() const { return pnlLoad; }

protected:
    void showEvent(QShowEvent* event) override;
    void Navigate(const QString& url);
    // Header and bottom bars go above and below the panels.
    class QVBoxLayout* Column = nullptr;

private:
    void LoadFinished(bool ok);

    TKind kind_;
    TQLSkinPanel* pnlLoad = nullptr;
    QWidget* pnlOrg = nullptr;
    QWebEngineView* browser_ = nullptr;
    QTimer* TimerLoad = nullptr;
};

// The organisation page: reloads without hiding the page it shows, and offers
// "下一步" in the first-run guide.
class TFrmWebOrg : public TFrmWebPage {
    Q_OBJECT
public:
    explicit TFrmWebOrg(QWidget* parent = nullptr);
    Q_INVOKABLE void ReloadPage() override;

private:
    void btnSaveClick();
    QWidget* pnlBottom = nullptr;
};

// The application page with its SMS and video-meeting buttons.
class TFrmWebMgr : public TFrmWebPage {
    Q_OBJECT
public:
    explicit TFrmWebMgr(QWidget* parent = nullptr);
};

// The class names of the eight pages, and a new page of one of them (null for
// any other name).
QStringList WebPageClassNames();
QWidget* MakeWebPage(const QString& className);
