#include "uPageParts.h"

#include "QLSkinPanel.h"
#include "uMain.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

void SetWindowTextColor(QWidget* widget, TColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(color));
    widget->setPalette(palette);
}

TQLSkinPanel* MakeHeaderBar(QWidget* parent, const char* objectName, const QString& text)
{
    auto* bar = new TQLSkinPanel(parent);
    bar->setObjectName(objectName);
    bar->setFixedHeight(kBarHeight);
    bar->SetColor(clWhite);
    bar->SetBorderWidth(1);
    bar->SetBorderFrames(bfBottom);
    bar->SetAlignment(Qt::AlignLeft, Qt::AlignVCenter);
    bar->SetCaption(QStringLiteral("  ") + text);
    bar->setAccessibleName(text);
    return bar;
}

TQLSkinPanel* MakeLoadingPanel(QWidget* parent, const char* objectName, const QString& caption)
{
    auto* panel = new TQLSkinPanel(parent);
    panel->setObjectName(objectName);
    panel->SetColor(clWhite);
    panel->SetBorderWidth(1);
    panel->SetBorderFrames(bfAll);
    panel->SetCaption(caption);
    return panel;
}

QVBoxLayout* MakePageColumn(QWidget* page, const char* headerText, const char* headerName)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (headerText)
        column->addWidget(MakeHeaderBar(page, headerName, U(headerText)));
    return column;
}

QGridLayout* AddStackArea(QVBoxLayout* column, QWidget* page)
{
    auto* area = new QWidget(page);
    auto* stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area, 1);
    return stack;
}

QHBoxLayout* AddRow(QVBoxLayout* column, QWidget* page, const char* barName)
{
    QWidget* strip = nullptr;
    if (barName) {
        auto* bar = new TQLSkinPanel(page);
        bar->setObjectName(barName);
        bar->setFixedHeight(kBarHeight);
        strip = bar;
    } else {
        strip = new QWidget(page);
    }
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 6, 8, 6);
    column->addWidget(strip);
    return row;
}

QLabel* MakeLabel(QWidget* parent, const char* objectName, const QString& text, bool bold,
                  const QColor& colour)
{
    auto* label = new QLabel(text, parent);
    if (objectName)
        label->setObjectName(objectName);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    if (colour.isValid()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
    return label;
}

TLinkLabel* MakeLink(QWidget* parent, const char* objectName, const QString& text)
{
    auto* link = new TLinkLabel(text, parent);
    link->setObjectName(objectName);
    QPalette p = link->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    link->setPalette(p);
    return link;
}

void LayOutIconDialog(QWidget* dialog, QWidget* icon, QLayout* content,
                      std::initializer_list<QWidget*> buttons, QWidget* status)
{
    auto* top = new QHBoxLayout;
    if (icon) {
        top->addWidget(icon, 0, Qt::AlignTop);
        top->addSpacing(12);
    }
    top->addLayout(content, 1);
    auto* bottom = new QHBoxLayout;
    if (status)
        bottom->addWidget(status);
    bottom->addStretch(1);
    for (QWidget* button : buttons)
        bottom->addWidget(button);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 14);
    column->addLayout(top);
    column->addSpacing(12);
    column->addLayout(bottom);
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, const char* text)
{
    auto* button = new QPushButton(U(text), parent);
    button->setObjectName(objectName);
    return button;
}

QTimer* MakeTimer(QObject* owner, const char* objectName, int intervalMs)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(objectName);
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    return timer;
}

bool InFront(const QWidget* a, const QWidget* b)
{
    if (!a || !b || a->parent() != b->parent() || !a->parent())
        return false;
    const QObjectList& order = a->parent()->children();
    return order.indexOf(const_cast<QWidget*>(a)) > order.indexOf(const_cast<QWidget*>(b));
}

QTableWidget* MakeGrid(QWidget* parent, const char* objectName,
                       std::initializer_list<TGridColumn> columns)
{
    auto* grid = new QTableWidget(0, int(columns.size()), parent);
    grid->setObjectName(objectName);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // Columns as wide as their texts need, at most kMaxGridColumnChars, so that
    // every column fits the page.
    constexpr int kMaxGridColumnChars = 32;
    const int charWidth = grid->fontMetrics().averageCharWidth();
    int column = 0;
    for (const TGridColumn& c : columns) {
        grid->setHorizontalHeaderItem(column, new QTableWidgetItem(QString::fromUtf8(c.title)));
        if (c.widthInChars == 0)
            grid->setColumnHidden(column, true);
        else
            grid->setColumnWidth(column, std::min(c.widthInChars, kMaxGridColumnChars) * charWidth);
        ++column;
    }
    return grid;
}

void AppendGridRow(QTableWidget* grid, std::initializer_list<QString> texts)
{
    const int row = grid->rowCount();
    grid->insertRow(row);
    int column = 0;
    for (const QString& text : texts)
        grid->setItem(row, column++, new QTableWidgetItem(text));
}
