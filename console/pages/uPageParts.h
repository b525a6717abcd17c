// Pieces the docked pages share: the 40-pixel header bar with the page's advice,
// the loading panel that lies over a page's content, switching which of two panels
// on one spot is in front, and read-only grids with whole-row selection.
#pragma once

#include "uShareTypes.h"

#include <QColor>
#include <QString>

#include <initializer_list>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QObject;
class QPushButton;
class QTableWidget;
class QTimer;
class QVBoxLayout;
class QWidget;
class TQLSkinPanel;
class TLinkLabel;

inline QString U(const char* text)
{
    return QString::fromUtf8(text);
}

inline constexpr int kBarHeight = 40;
inline constexpr int kLoadDelayMs = 200;
inline constexpr const char* DataLoadingText = "正在加载数据，请稍后...";

// The colour of the widget's text (TColor, blue-green-red).
void SetWindowTextColor(QWidget* widget, TColor color);

// A skinned bar, kBarHeight high, its text left-aligned.
TQLSkinPanel* MakeHeaderBar(QWidget* parent, const char* objectName, const QString& text);
// A white skinned panel with a border on all four sides, its caption centred.
TQLSkinPanel* MakeLoadingPanel(QWidget* parent, const char* objectName, const QString& caption);
// The page's column: no margins or spacing; with a header text, its header bar
// "pnlTop" (or `headerName`) on top.
QVBoxLayout* MakePageColumn(QWidget* page, const char* headerText = nullptr,
                            const char* headerName = "pnlTop");
// The part of the column where panels lie on one spot (all in cell 0, 0), taking
// the room left.
QGridLayout* AddStackArea(QVBoxLayout* column, QWidget* page);
// A row of controls at the column's end (`bar` null: a plain strip, else a skinned
// bar kBarHeight high with that name).
QHBoxLayout* AddRow(QVBoxLayout* column, QWidget* page, const char* barName = nullptr);
QPushButton* MakeButton(QWidget* parent, const char* objectName, const char* text);
// A label of that text (named unless `objectName` is null), bold or coloured when asked.
QLabel* MakeLabel(QWidget* parent, const char* objectName, const QString& text, bool bold = false,
                  const QColor& colour = QColor());
// A blue link of that text and name.
TLinkLabel* MakeLink(QWidget* parent, const char* objectName, const QString& text);
// A small dialog's layout: the icon (if any) at the top left of the content, the
// buttons at the bottom right with `status` (if any) on their left.
void LayOutIconDialog(QWidget* dialog, QWidget* icon, QLayout* content,
                      std::initializer_list<QWidget*> buttons, QWidget* status = nullptr);
// A one-shot timer of that name, stopped.
QTimer* MakeTimer(QObject* owner, const char* objectName, int intervalMs);
// True when `a` lies in front of `b` (both children of one parent).
bool InFront(const QWidget* a, const QWidget* b);

struct TGridColumn {
    const char* title;
    int widthInChars;  // 0: hidden
};
// A read-only grid selecting whole rows, its columns as given.
QTableWidget* MakeGrid(QWidget* parent, const char* objectName,
                       std::initializer_list<TGridColumn> columns);
// Puts one row of texts at the end of the grid.
void AppendGridRow(QTableWidget* grid, std::initializer_list<QString> texts);
