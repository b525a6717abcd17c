/*
 * Shows the backup and restore histories on two tabs, with buttons that open the matching dialogs
 * through IMRoot. The lists are copies of the managers' History: RefreshLogs empties and refills
 * them, then counts their rows for the status text. It runs on every show and when a
 * WM_REFRESH_BACKUP_LOGS message arrives, so a history that changes while the page stays open
 * appears only after that message.
 */
#include "uDataBackNew.h"

#include "QLSkinPanel.h"
#include "QLSkinTabs.h"
#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uWindowClass.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

namespace {

constexpr TColor kTopColor = 0xEEF7FF;
constexpr TColor kTopBorder = 0xBFDFFF;
constexpr TColor kTopTextColor = 0x966464;
constexpr TColor kButtonBorder = 0xC58661;
constexpr int kButtonBarHeight = 53;
constexpr int kListMargin = 6;
constexpr int kRowHeight = 32;
constexpr int kHeaderGrowth = 7;

constexpr const char* kTopText = "在此你可以进行数据的备份还原操作和操作日志的查看。";
constexpr const char* kCountFormat = "当前备份日志: %1个, 还原日志%2个";

struct TColumn {
    const char* title;
    int width;
};

// The parent owns the panel, so callers need not delete it.
TQLSkinPanel* MakePanel(QWidget* parent, const char* name, TColor color, TColor border)
{
    auto* panel = new TQLSkinPanel(parent);
    panel->setObjectName(name);
    panel->SetColor(color);
    panel->SetBorderColor(border);
    panel->SetBorderWidth(1);
    panel->SetBorderFrames(bfAll);
    return panel;
}

// A read-only report list selecting whole rows, rows 32 pixels high.
QTreeWidget* MakeLogList(QWidget* parent, const char* name, const std::vector<TColumn>& columns)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    // Qt then measures one row and uses its height for all, which holds because LoadLog gives
    // every row the same height.
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFrameShape(QFrame::NoFrame);
    QStringList titles;
    for (const TColumn& c : columns)
        titles << U(c.title);
    list->setHeaderLabels(titles);
    int i = 0;
    for (const TColumn& c : columns)
        list->setColumnWidth(i++, c.width);
    return list;
}

void LoadLog(QTreeWidget* list, const QList<TDataLog>& history)
{
    list->clear();
    // Walks the history backwards, so its last entry is on top: a, b, c is listed as c, b, a.
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        // Passing the list as parent appends the row and hands over ownership; the next clear()
        // deletes it.
        auto* row = new QTreeWidgetItem(list, {it->backtime, it->backtype, it->backsize});
        // A hint on column 0 is enough to set the height of the whole row. Its width of 0 has no
        // effect on the fixed column widths.
        row->setSizeHint(0, QSize(0, kRowHeight));
    }
}

}  // namespace

TUI_DataBackMgr::TUI_DataBackMgr(QWidget* parent) : QWidget(parent)
{
    setObjectName("UI_DataBackMgr");
    setWindowTitle(U("数据备份/还原"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QVBoxLayout* column = MakePageColumn(this);

    TQLSkinPanel* top = MakePanel(this, "pnlTopInfo", kTopColor, kTopBorder);
    top->setFixedHeight(kBarHeight);
    auto* topText = new QLabel(U(kTopText), top);
    topText->setObjectName("RzLabel1");
    QFont verdana("Verdana");
    verdana.setPixelSize(12);
    verdana.setBold(true);
    topText->setFont(verdana);
    SetWindowTextColor(topText, kTopTextColor);
    topText->move(10, 12);
    // The label is in no layout, so it has to be sized by hand, and only after setFont, because
    // the size is measured with the current font.
    topText->adjustSize();
    column->addWidget(top);

    TQLSkinPanel* buttons = MakePanel(this, "pnlBtn", clWhite, kButtonBorder);
    buttons->setFixedHeight(kButtonBarHeight);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(13, 9, 14, 12);
    row->setSpacing(24);
    Btn_DataBackup = MakeButton(buttons, "Btn_DataBackup", "一键备份数据");
    Btn_DataRestore = MakeButton(buttons, "Btn_DataRestore", "快速还原数据");
    for (QPushButton* button : {Btn_DataBackup, Btn_DataRestore}) {
        button->setFixedSize(100, 32);
        row->addWidget(button);
    }
    row->addStretch(1);
    // The text is a placeholder until ShowLogCount replaces it on the first show.
    lbCount = new QLabel(U("当前"), buttons);
    lbCount->setObjectName("lbCount");
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetWindowTextColor(lbCount, clGreen);
    row->addWidget(lbCount);
    column->addWidget(buttons);

    TQLSkinPanel* listPanel = MakePanel(this, "pnlList", clWhite, clWhite);
    auto* listArea = new QVBoxLayout(listPanel);
    listArea->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    pgcPreview = new TQLSkinPageControl(listPanel);
    pgcPreview->setObjectName("pgcPreview");
    listArea->addWidget(pgcPreview);
    column->addWidget(listPanel, 1);

    // Each entry describes one tab and is paired by position with the pointer in lists below, so a
    // new tab needs an entry in both arrays, at the same index.
    const struct {
        const char* sheet;
        const char* caption;
        const char* list;
        std::vector<TColumn> columns;
    } tabs[] = {
        {"tabBackLog", "备份日志", "lvBackLog", {{"备份时间", 150}, {"数据类型", 200}, {"数据大小", 150}}},
        {"tabRestoreLog", "还原日志", "lvRestoreLog", {{"还原时间", 150}, {"还原方式", 200}, {"还原大小", 150}}},
    };
    QTreeWidget** lists[] = {&lvBackLog, &lvRestoreLog};
    int i = 0;
    for (const auto& tab : tabs) {
        auto* sheet = new TQLSkinTabSheet(pgcPreview);
        sheet->setObjectName(tab.sheet);
        sheet->SetCaption(U(tab.caption));
        sheet->SetColor(clWhite);
        auto* fill = new QVBoxLayout(sheet);
        fill->setContentsMargins(0, 0, 0, 0);
        *lists[i] = MakeLogList(sheet, tab.list, tab.columns);
        fill->addWidget(*lists[i]);
        ++i;
    }
    // Has to follow the loop: first() must not be called on an empty list of pages.
    pgcPreview->SetActivePage(pgcPreview->Pages().first());
    // Only the backup list's header is made higher.
    QHeaderView* header = lvBackLog->header();
    // The height is taken from the header's own hint, so it follows the font: a hint of 24 gives
    // 31.
    header->setFixedHeight(header->sizeHint().height() + kHeaderGrowth);

    connect(Btn_DataBackup, &QPushButton::clicked, this, [] {
        // Tested at each click rather than when connecting, so the page can be built before IMRoot
        // exists.
        if (IMRoot)
            IMRoot->ShowDataBackupDialog();
    });
    connect(Btn_DataRestore, &QPushButton::clicked, this, [] {
        if (IMRoot)
            IMRoot->ShowDataRestoreDialog();
    });
}

void TUI_DataBackMgr::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    RefreshLogs();
}

bool TUI_DataBackMgr::event(QEvent* event)
{
    // The type check is what makes the cast below valid. Every window message is reported as
    // handled, including those that trigger no refresh; other events go to QWidget.
    if (event->type() != TWindowMessage::EventType())
        return QWidget::event(event);
    if (static_cast<TWindowMessage*>(event)->Message == WM_REFRESH_BACKUP_LOGS)
        RefreshLogs();
    return true;
}

void TUI_DataBackMgr::RefreshLogs()
{
    LoadBackupLog();
    LoadRestoreLog();
    // Comes last because it counts the rows that the two loads have just put into the lists.
    ShowLogCount();
}

void TUI_DataBackMgr::LoadBackupLog()
{
    // Without the manager the list keeps its rows instead of being emptied; LoadRestoreLog does
    // the same.
    if (IMRoot && IMRoot->DataBackupMgr)
        LoadLog(lvBackLog, IMRoot->DataBackupMgr->History);
}

void TUI_DataBackMgr::LoadRestoreLog()
{
    if (IMRoot && IMRoot->DataRestoreMgr)
        LoadLog(lvRestoreLog, IMRoot->DataRestoreMgr->History);
}

void TUI_DataBackMgr::ShowLogCount()
{
    // The first arg() fills %1 and the second %2, so 3 backups and 2 restores appear in that
    // order. Counting rows rather than History keeps the text in step with what is listed.
    lbCount->setText(U(kCountFormat).arg(lvBackLog->topLevelItemCount()).arg(lvRestoreLog->topLevelItemCount()));
}
