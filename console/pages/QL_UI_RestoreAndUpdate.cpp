/*
 * Shows a small fixed notice with an optional animation while other code does the work. The
 * constructor lays out and centres the window and registers its window class; the movie is created
 * on showing and freed on closing or destruction, so a window shown again gets a new one.
 */
#include "QL_UI_RestoreAndUpdate.h"

#include "uConfig.h"
#include "uWindowClass.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QScreen>

TUI_RestoreAndUpdate::TUI_RestoreAndUpdate()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Window),
      windowClass_(new TWindowClass("TUI_RestoreAndUpdate", this))
{
    setObjectName("TUI_RestoreAndUpdate");
    setWindowTitle("覆盖安装配置窗体");
    setFixedSize(360, 90);
    setStyleSheet("TUI_RestoreAndUpdate { background: white; border: 1px solid #76ABD3; }");
    setAttribute(Qt::WA_StyledBackground);

    WaitImg = new QLabel(this);
    WaitImg->setObjectName("WaitImg");
    WaitImg->setFixedSize(32, 32);
    lbl_info = new QLabel("正在进行系统配置，请稍候...", this);
    lbl_info->setObjectName("lbl_info");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(12);
    layout->addWidget(WaitImg);
    layout->addWidget(lbl_info, 1);

    // On a 1920x1080 area starting at 0,0 the centre is 959,539 and the window's own is 179,44,
    // which puts its corner at 780,495.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    windowClass_->Register();
}

TUI_RestoreAndUpdate::~TUI_RestoreAndUpdate()
{
    FreeAnimation();
}

void TUI_RestoreAndUpdate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const QString file = ConsolePath("image/wait.gif");
    // A movie that is already playing is kept when a further show event arrives.
    if (animation_ || !QFileInfo(file).isFile())
        return;
    animation_ = new QMovie(file, QByteArray(), this);
    if (!animation_->isValid()) {
        FreeAnimation();
        return;
    }
    WaitImg->setMovie(animation_);
    animation_->start();
}

void TUI_RestoreAndUpdate::closeEvent(QCloseEvent* event)
{
    FreeAnimation();
    QWidget::closeEvent(event);
}

// May be called repeatedly. The label lets go of the movie before it is deleted, and the null
// pointer lets the next showEvent load it again.
void TUI_RestoreAndUpdate::FreeAnimation()
{
    if (!animation_)
        return;
    WaitImg->setMovie(nullptr);
    delete animation_;
    animation_ = nullptr;
}
