/*
 * Keeps a list box in step with a line edit. An event filter turns the edit's focus and key events
 * into calls: gaining focus removes the hint, runs OnEnterCallback and searches, and while the
 * focus stays each text change searches again. Every search stores its lines in Shown in the order
 * of the list's items, so a list row number is also an index into Shown. Busy holds back searches
 * while the code itself writes the edit's text.
 */
#include "untSearchDropDown.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

namespace {

constexpr int kItemHeight = 17;
const QColor kHintColour(0x50, 0x50, 0x50);
constexpr const char* kListStyle =
    "QListWidget { background: white; color: black; }"
    "QListWidget::item { border: none; padding: 3px 0px 0px 5px; }"
    "QListWidget::item:selected { background: #B3D7F1; color: black; border: none; "
    "padding: 3px 0px 0px 5px; }";

void SetTextColour(QLineEdit* edit, const QColor& colour)
{
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, colour);
    edit->setPalette(palette);
}

}  // namespace

TSearchDropDown::TSearchDropDown(TDataCollection& rows, QLineEdit* edit)
    : QObject(edit), Rows(rows), Edit(edit)
{
    ListBox = new QListWidget(edit->parentWidget());
    ListBox->setObjectName("SearchDropDown");
    ListBox->setFrameShape(QFrame::NoFrame);
    ListBox->setStyleSheet(kListStyle);
    // The edit must keep the focus during a click on the list, or LeaveEdit would run and end the
    // search.
    ListBox->setFocusPolicy(Qt::NoFocus);
    // Without tracking, itemEntered would come only while a mouse button is held, and the
    // selection would not follow the pointer.
    ListBox->setMouseTracking(true);
    ListBox->hide();
    connect(ListBox, &QListWidget::itemEntered, this,
            [this](QListWidgetItem* item) { ListBox->setCurrentItem(item); });
    connect(ListBox, &QListWidget::itemClicked, this, [this] { ChooseSelected(); });
    connect(edit, &QLineEdit::textChanged, this, [this] {
        if (HasFocus)
            Refresh();
    });
    edit->installEventFilter(this);
    SetTextColour(edit, kHintColour);
    Busy = true;
    edit->setText(Rows.Hint);
    Busy = false;
}

TSearchDropDown::~TSearchDropDown()
{
    // The list belongs to the edit's parent, not to this object. If that parent has already
    // deleted it, the QPointer is null and the delete does nothing.
    delete ListBox;
}

void TSearchDropDown::Refresh()
{
    if (Busy || !Edit || !ListBox || Edit->text() == Rows.Hint)
        return;
    const QString query = Edit->text().trimmed();
    Shown = query.isEmpty() ? QList<TSearchResult>{}
                            : Rows.Search("Bopomofo", query, DisplayText);
    ListBox->clear();
    if (Shown.isEmpty()) {
        ListBox->hide();
        return;
    }
    int widest = 0;
    const QFontMetrics metrics(ListBox->font());
    for (const TSearchResult& line : Shown) {
        ListBox->addItem(line.Display);
        widest = std::max(widest, metrics.horizontalAdvance(line.Display));
    }
    const int lineHeight = std::max(metrics.height(), kItemHeight);
    for (int i = 0; i < ListBox->count(); ++i)
        ListBox->item(i)->setSizeHint(QSize(0, lineHeight));
    // With 12 lines, MaxRows 8 and a line height of 17, the list is 17 x 8 + 5 = 141 high, and the
    // other lines are reached by scrolling.
    const int lines = std::min(int(Shown.size()), Rows.MaxRows);
    ListBox->setGeometry(Edit->x(), Edit->geometry().bottom() - 1,
                         std::max(Edit->width(), widest + 30), lineHeight * lines + 5);
    ListBox->show();
    ListBox->raise();
}

bool TSearchDropDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Edit)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        EnterEdit();
        break;
    case QEvent::FocusOut:
        LeaveEdit();
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool open = ListBox->isVisible();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            if (open)
                Step(key == Qt::Key_Down ? 1 : -1);
            // Up and Down are swallowed even with the list closed, so the edit does not act on
            // them.
            return true;
        }
        if (key == Qt::Key_Escape) {
            ListBox->hide();
            return true;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && open) {
            // With no line selected, Enter only selects the first one; a second Enter chooses it.
            // With the list closed, Enter goes on to the edit.
            if (ListBox->currentRow() < 0)
                ListBox->setCurrentRow(0);
            else
                ChooseSelected();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void TSearchDropDown::EnterEdit()
{
    HasFocus = true;
    if (Edit->text() == Rows.Hint) {
        SetTextColour(Edit, Qt::black);
        // HasFocus is already true, so without Busy clearing the hint would search before
        // OnEnterCallback has rebuilt the rows.
        Busy = true;
        Edit->clear();
        Busy = false;
    }
    if (Rows.OnEnterCallback)
        Rows.OnEnterCallback();
    Refresh();
}

void TSearchDropDown::LeaveEdit()
{
    HasFocus = false;
    // The list stays open under the pointer, so that a click on it can still arrive.
    if (!PointerOverListOrEdit())
        ListBox->hide();
    if (Edit->text().isEmpty()) {
        SetTextColour(Edit, kHintColour);
        Busy = true;
        Edit->setText(Rows.Hint);
        Busy = false;
    }
}

void TSearchDropDown::Step(int delta)
{
    // With nothing selected the row is -1, so Down gives 0 and Up gives -2, clamped to 0. The
    // clamp needs at least one item; Refresh hides an empty list.
    const int row = std::clamp(ListBox->currentRow() + delta, 0, ListBox->count() - 1);
    ListBox->setCurrentRow(row);
}

void TSearchDropDown::ChooseSelected()
{
    const int row = ListBox->currentRow();
    if (row < 0 || row >= Shown.size())
        return;
    Rows.Choose(Shown[row]);
    ListBox->hide();
}

bool TSearchDropDown::PointerOverListOrEdit() const
{
    const QPoint pointer = QCursor::pos();
    const auto over = [&](const QWidget* w) {
        return w && w->isVisible() && w->rect().contains(w->mapFromGlobal(pointer));
    };
    return over(ListBox) || over(Edit);
}
