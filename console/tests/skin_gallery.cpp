// The skinned-control gallery: every control of console/controls in its states, with
// the console's Chinese captions, written as pictures for a person to look at.
//   skin_gallery OUTDIR     writes OUTDIR/gallery.png and enlarged details
// Run it under a real display server (xvfb-run, QT_QPA_PLATFORM=xcb) with a CJK font
// to see what the console shows; CTest runs it offscreen so it keeps working.
#include "PellowTrayIcon.h"
#include "QLSkinBoxCtrls.h"
#include "QLSkinButton.h"
#include "QLSkinButtonGroup.h"
#include "QLSkinData.h"
#include "QLSkinEdit.h"
#include "QLSkinImages.h"
#include "QLSkinPanel.h"
#include "QLSkinProgressBar.h"
#include "QLSkinTabs.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

QLabel* Caption(QWidget* parent, const char* text, int x, int y)
{
    auto* label = new QLabel(U(text), parent);
    label->move(x, y);
    return label;
}

TQLSkinButton* Button(QWidget* parent, const char* text, const QRect& geometry)
{
    auto* button = new TQLSkinButton(parent);
    button->setGeometry(geometry);
    button->SetCaption(U(text));
    UseDrawnFaces(button);
    return button;
}

// Puts a button into its hover or pressed state as the mouse would.
void Hover(TQLSkinButton* button)
{
    const QPointF inside(button->width() / 2, button->height() / 2);
    QEnterEvent enter(inside, button->mapToGlobal(inside), button->mapToGlobal(inside));
    QApplication::sendEvent(button, &enter);
}

void Press(TQLSkinButton* button)
{
    Hover(button);
    const QPointF inside(button->width() / 2, button->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, inside, button->mapToGlobal(inside),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
}

TQLSkinPageControl* Pages(QWidget* parent, const QRect& geometry, TTabPosition position,
                          const QStringList& captions, TColor sheetColour)
{
    auto* control = new TQLSkinPageControl(parent);
    control->SetTabPosition(position);
    control->setGeometry(geometry);
    for (const QString& caption : captions) {
        auto* sheet = new TQLSkinTabSheet(control);
        sheet->SetCaption(caption);
        sheet->SetColor(sheetColour);
    }
    return control;
}

void Save(const QImage& image, const QString& path)
{
    if (!image.save(path))
        std::fprintf(stderr, "skin_gallery: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationDisplayName(U("Quillon服务器管理中心"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    QFont font(QFontDatabase::families().contains("WenQuanYi Zen Hei") ? "WenQuanYi Zen Hei"
                                                                        : app.font().family());
    font.setPixelSize(12);
    app.setFont(font);

    QWidget window;
    window.setWindowTitle(U("控件展示"));
    window.resize(780, 560);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);

    // Header panel with a caption centred over it.
    auto* header = new TQLSkinPanel(&window);
    header->setGeometry(10, 10, 760, 30);
    header->SetBorderWidth(1);
    header->SetColor(0xFAF0E6);
    header->SetCaption(U("服务器管理中心 — 皮肤控件"));

    // Buttons in their states.
    Caption(&window, "按钮：常态、悬停、按下、禁用、默认、下拉、分组", 10, 50);
    Button(&window, "确定", {10, 70, 75, 25});
    Hover(Button(&window, "取消", {95, 70, 75, 25}));
    Press(Button(&window, "下一步", {180, 70, 75, 25}));
    Button(&window, "完成", {265, 70, 75, 25})->setEnabled(false);
    TQLSkinButton* byDefault = Button(&window, "备份", {350, 70, 75, 25});
    byDefault->SetBorderFrames(bfAll);
    byDefault->SetDefault(true);
    auto* menu = new QMenu(&window);
    menu->addAction(U("打开主面板"));
    menu->addAction(U("退出"));
    TQLSkinButton* dropDown = Button(&window, "更多", {435, 70, 75, 25});
    dropDown->SetBorderFrames(bfAll);
    dropDown->SetButtonStyle(dbsDropDown);
    dropDown->SetDropDownMenu(menu);
    QObject::connect(dropDown, &TQLSkinButton::Clicked, [] {});
    TQLSkinButton* on = Button(&window, "启用", {535, 70, 60, 25});
    TQLSkinButton* off = Button(&window, "停用", {600, 70, 60, 25});
    for (TQLSkinButton* b : {on, off}) {
        b->SetGroupIndex(1);
        b->SetBorderColor(0x996633);
    }
    on->SetSelect(true);
    TQLSkinButton* glyph = Button(&window, "刷新", {670, 70, 100, 25});
    glyph->Glyph().Assign(WaitAnimationFrames(8, 16)[0].pixmap(16).toImage());

    // Edits.
    Caption(&window, "编辑框：普通、圆角、多行", 10, 105);
    auto* edit = new TQLSkinEdit(&window);
    edit->setGeometry(10, 125, 180, 40);
    edit->setText(U("管理员"));
    auto* round = new TQLSkinEdit(&window);
    round->setGeometry(200, 125, 180, 21);
    round->SetRound(8, 8);
    round->setText(U("quillon.local"));
    auto* rich = new TQLSkinRichEdit(&window);
    rich->setGeometry(390, 125, 380, 60);
    rich->setPlainText(U("服务运行正常。\n数据备份已完成，共 3 个数据库。"));

    // Page controls: a top strip that does not fit (scroller), a left strip.
    Caption(&window, "页面控件：标签滚动、左侧标签", 10, 195);
    TQLSkinPageControl* top = Pages(&window, {10, 215, 300, 120}, tpTop,
                                    {U("服务状态"), U("数据备份"), U("数据恢复"), U("企业信息"),
                                     U("LDAP设置")},
                                    0xFFFFFF);
    top->SetTabIndex(1);
    auto* inside = new TQLSkinPanel(top->ActivePage());
    inside->setGeometry(10, 10, 200, 40);
    inside->SetBorderWidth(1);
    inside->SetColor(0xFFFFFF);
    inside->SetCaption(U("当前状态：运行正常"));
    TQLSkinPageControl* left = Pages(&window, {320, 215, 220, 120}, tpLeft,
                                     {U("基本"), U("高级"), U("关于")}, 0xF5F5F5);
    left->SetDefaultItemHeight(24);
    left->SetTabWidth(40);
    left->SetTabIndex(2);
    TQLSkinPageControl* bottom = Pages(&window, {550, 215, 220, 120}, tpBottom,
                                       {U("日志"), U("历史")}, 0xFFFFFF);
    bottom->SetTabWidth(60);

    // Progress bars: the backup page's bar at 50 %, the other shapes, a vertical bar.
    Caption(&window, "进度条：50%（备份页）、三角形、圆角、竖直", 10, 345);
    auto* backup = new TQLSkinProgressBar(&window);
    backup->setGeometry(10, 365, 396, 15);
    backup->SetElementColor(kSkinBorder);
    backup->SetPosition(50);
    auto* wedge = new TQLSkinProgressBar(&window);
    wedge->setGeometry(10, 390, 200, 30);
    wedge->SetBarShape(dstTriangle);
    wedge->SetPosition(60);
    auto* rounded = new TQLSkinProgressBar(&window);
    rounded->setGeometry(220, 390, 186, 22);
    rounded->SetBarShape(dstRoundRect);
    rounded->SetPosition(30);
    auto* upright = new TQLSkinProgressBar(&window);
    upright->setGeometry(420, 345, 22, 80);
    upright->SetOrientation(dbVertical);
    upright->SetPosition(70);
    auto* empty = new TQLSkinProgressBar(&window);   // Max equal to Min: frame only
    empty->setGeometry(460, 365, 120, 15);
    empty->SetPosition(40);
    empty->SetMin(100);

    // Up-downs and a button group that scrolls.
    Caption(&window, "微调按钮、按钮组", 10, 435);
    auto* across = new TQLSkinUpDown(&window);
    across->setGeometry(10, 455, 40, 20);
    auto* upDown = new TQLSkinUpDown(&window);
    upDown->setGeometry(60, 455, 20, 40);
    upDown->SetOrientation(udVertical);
    auto* group = new TQLSkinButtonGroup(&window);
    group->setGeometry(100, 455, 260, 36);
    group->SetBorderWidth(1);
    group->SetKind(bpHorizontal);
    group->SetButtonWidth(50);
    group->SetButtonHeight(24);
    for (const char* text : {"一", "二", "三", "四", "五", "六"})
        Button(group, text, {0, 0, 50, 24});
    TQLSkinData skin;
    group->SetSkinData(&skin);
    SendSkinChanged(group, &skin, &skin.Items);

    window.show();
    QTimer::singleShot(300, &app, &QApplication::quit);
    app.exec();

    const QImage shot = window.grab().toImage();
    Save(shot, out + "/gallery.png");
    const auto zoom = [&](const QRect& r, const QString& name) {
        Save(shot.copy(r).scaled(r.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
             out + "/" + name);
    };
    zoom({0, 60, 390, 45}, "buttons_left_x3.png");
    zoom({390, 60, 390, 45}, "buttons_right_x3.png");
    zoom({0, 205, 320, 135}, "tabs_top_x3.png");
    zoom({0, 355, 450, 75}, "bars_x3.png");
    zoom({0, 445, 380, 55}, "updown_group_x3.png");
    zoom({315, 210, 460, 130}, "tabs_side_x3.png");
    return 0;
}
