/*
 * Implements a push button, optionally with a drop-down arrow, whose faces come from skin
 * pictures. Mouse, accelerator and assistive input meet in Click or DropDown, while UpdateState
 * folds the enabled, selected, pressed, default and hovered flags into one state. Painting turns
 * that state into a face and a frame, and places glyph and caption with static functions that work
 * from sizes alone. Buttons with the same nonzero group index under one parent act as a radio
 * group, kept exclusive by NotifyGroup and GroupSelected. painting_ holds back repaint requests
 * during a paint or a skin change.
 */
#include "QLSkinButton.h"

#include "QLPressAccessible.h"
#include "QLSkinButtonGroup.h"
#include "QLSkinData.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcutEvent>

#include <algorithm>

namespace {

// Milliseconds on a steady clock, never 0 (0 means "no menu closed yet").
qint64 Ticks()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // The added 1 keeps the very first reading, where elapsed() can be 0, distinct from the "none
    // yet" value.
    return clock.elapsed() + 1;
}

// A menu closed this recently was closed by the press that is now arriving.
constexpr qint64 kMenuReopenGuardMs = 100;

// The normal and selected states are left out: they get a frame only when the border is set to
// show at all times.
bool IsBorderState(TQLButtonState s)
{
    return s == dbsDefault || s == dbsHover || s == dbsDown || s == dbsDisabled;
}

// The button as assistive technology sees it: a push button named by its caption,
// checkable as a group member, whose press does what its accelerator does.
class TQLSkinButtonAccessible : public TQLPressAccessible {
public:
    explicit TQLSkinButtonAccessible(TQLSkinButton* button)
        : TQLPressAccessible(button, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        // Read from the button at every query, so nothing here has to be kept in step with it.
        QAccessible::State s = QAccessibleWidget::state();
        const TQLSkinButton* b = Button();
        s.pressed = b->State() == dbsDown;
        s.defaultButton = b->Default();
        if (b->GroupIndex() > 0) {
            s.checkable = true;
            s.checked = b->Select();
        }
        return s;
    }

protected:
    void Pressed() override { Button()->Press(); }

private:
    TQLSkinButton* Button() const { return static_cast<TQLSkinButton*>(object()); }
};

QAccessibleInterface* SkinButtonAccessible(const QString& key, QObject* object)
{
    // Qt asks with the class name of the object and then with those of its base classes, so a
    // derived button without an interface of its own gets this one too. The match is also what
    // makes the cast below valid.
    if (key != QLatin1String("TQLSkinButton"))
        return nullptr;
    return new TQLSkinButtonAccessible(static_cast<TQLSkinButton*>(object));
}

} // namespace

// The handlers capture this object's address, so it has to stay where it was built. The watermark
// reports changes like the faces but does not take part in the transparency setting.
TQLButtonPictures::TQLButtonPictures()
{
    for (TQLGDIPPicture* p : {&Disabled, &Down, &Select, &Hover, &Normal, &Default}) {
        p->SetTransparent(true);
        p->OnChange = [this] { Changed(); };
    }
    SelectedWaterMark.OnChange = [this] { Changed(); };
}

void TQLButtonPictures::Changed() const
{
    if (OnChange)
        OnChange();
}

void TQLButtonPictures::SetTransparentColor(TColor value)
{
    if (StoreChanged(transparentColor_, value))
        Changed();
}

void TQLButtonPictures::SetTransparent(bool value)
{
    if (!StoreChanged(transparent_, value))
        return;
    // A face whose setting really changes reports that itself, so OnChange can run several times
    // for one call; handlers have to tolerate the repeats.
    for (TQLGDIPPicture* p : {&Disabled, &Down, &Select, &Hover, &Normal, &Default})
        p->SetTransparent(value);
    Changed();
}

// A state without a picture of its own falls back to Normal, never to another state's face: a
// disabled button with no Disabled picture shows Normal with NormalStretch. Normal may be empty as
// well, which the caller has to check. The returned pointer refers to a member, so it outlives the
// local table.
TQLButtonPictures::TFace TQLButtonPictures::FaceFor(TQLButtonState state) const
{
    const struct {
        TQLButtonState state;
        const TQLGDIPPicture& picture;
        int stretch;
    } faces[] = {
        {dbsSelect, Select, SelectStretch}, {dbsDisabled, Disabled, DisabledStretch},
        {dbsDown, Down, DownStretch},       {dbsDefault, Default, DefaultStretch},
        {dbsHover, Hover, HoverStretch},
    };
    for (const auto& f : faces) {
        if (f.state == state && !f.picture.Empty())
            return {&f.picture, f.stretch};
    }
    return {&Normal, NormalStretch};
}

TQLSkinButton::TQLSkinButton(QWidget* parent) : QWidget(parent)
{
    resize(kDefaultSize, kDefaultSize);
    setMouseTracking(true);
    pictures_.OnChange = [this] { Changed(); };
    glyph_.SetTransparent(true);
    glyph_.OnChange = [this] { Changed(); };
    // A function-local static runs its initialiser once, so the factory is installed with the
    // first button and not again for later ones.
    static const bool accessible = (QAccessible::installFactory(SkinButtonAccessible), true);
    Q_UNUSED(accessible);
}

// Pictures report here from inside ApplySkin as well; the flag keeps each assigned face from
// asking for its own repaint.
void TQLSkinButton::Changed()
{
    if (!painting_)
        update();
}

QSize TQLSkinButton::sizeHint() const
{
    const int text = showCaption_ ? fontMetrics().horizontalAdvance(caption_) : 0;
    // A caption 40 pixels wide with a 16 pixel glyph asks for 40 + 16 + 16 = 72, plus the arrow
    // zone on a drop-down button. The height does not depend on the content.
    const int w = text + glyph_.Width() + 16 + (style_ == dbsDropDown ? kDropDownWidth : 0);
    return {std::max(w, kDefaultSize), kDefaultSize};
}

void TQLSkinButton::SetCaption(const QString& value)
{
    if (!StoreChanged(caption_, value))
        return;
    // The marker is dropped so that "&Save" is announced as "Save".
    setAccessibleName(QString(value).remove('&'));
    GrabAccelerator();
    Changed();
}

void TQLSkinButton::GrabAccelerator()
{
    // The old shortcut has to be released first, or the letter of the previous caption would go on
    // pressing the button. An id of 0 stands for no accelerator.
    if (accelerator_)
        releaseShortcut(accelerator_);
    accelerator_ = 0;
    const QKeySequence key = QKeySequence::mnemonic(caption_);
    if (showAccelChar_ && !key.isEmpty())
        accelerator_ = grabShortcut(key);
}

void TQLSkinButton::SetShowCaption(bool value)
{
    if (StoreChanged(showCaption_, value))
        Changed();
}

void TQLSkinButton::SetAlignment(Qt::Alignment value)
{
    if (StoreChanged(alignment_, value))
        Changed();
}

void TQLSkinButton::SetLayout(TButtonLayout value)
{
    if (StoreChanged(layout_, value))
        Changed();
}

void TQLSkinButton::SetWordWrap(bool value)
{
    if (StoreChanged(wordWrap_, value))
        update();
}

void TQLSkinButton::SetShowAccelChar(bool value)
{
    if (!StoreChanged(showAccelChar_, value))
        return;
    GrabAccelerator();
    update();
}

void TQLSkinButton::SetTransparent(bool value)
{
    if (StoreChanged(transparent_, value))
        Changed();
}

void TQLSkinButton::SetColor(TColor value)
{
    if (StoreChanged(color_, value))
        Changed();
}

void TQLSkinButton::SetBorderColor(TColor value)
{
    borderColor_ = value;
    Changed();
}

void TQLSkinButton::SetArrowColor(TColor value)
{
    if (StoreChanged(arrowColor_, value))
        Changed();
}

void TQLSkinButton::SetBorderFrames(TQLBorderFrames value)
{
    if (StoreChanged(borderFrames_, value))
        update();
}

void TQLSkinButton::SetBorderSelectFrames(TQLBorderFrames value)
{
    if (StoreChanged(borderSelectFrames_, value))
        update();
}

void TQLSkinButton::SetAlwaysShowBorder(bool value)
{
    if (StoreChanged(alwaysShowBorder_, value))
        update();
}

// The default look ranks below disabled, selected and pressed but above hover, so UpdateState
// decides whether the flag shows at all.
void TQLSkinButton::SetDefault(bool value)
{
    default_ = value;
    UpdateState();
    Changed();
}

void TQLSkinButton::SetButtonStyle(TQLButtonStyle value)
{
    if (!StoreChanged(style_, value))
        return;
    // A drop-down button cannot belong to a group; SetGroupIndex keeps to the same rule by storing
    // 0 for it.
    groupIndex_ = 0;
    // The width changes by exactly the arrow zone, so the room left for glyph and caption stays
    // the same.
    resize(width() + (value == dbsDropDown ? kDropDownWidth : -kDropDownWidth), height());
    update();
}

void TQLSkinButton::SetGroupIndex(int value)
{
    if (!StoreChanged(groupIndex_, style_ == dbsDropDown ? 0 : value))
        return;
    // A selected button that joins a group clears the selection of the members already there; an
    // unselected one changes nothing.
    NotifyGroup();
}

// Only ever turns the selection on. A selected button ignores both values, and without a group the
// request counts as false; the way back is GroupSelected, when another member is selected.
void TQLSkinButton::SetSelect(bool value)
{
    if (groupIndex_ == 0)
        value = false;
    if (value == select_ || select_)
        return;
    previousState_ = state_;
    if (state_ == dbsNormal)
        update();
    state_ = dbsSelect;
    select_ = true;
    update();
    NotifyGroup();
}

void TQLSkinButton::NotifyGroup()
{
    if (groupIndex_ == 0 || !parentWidget())
        return;
    // Only direct children of the same parent count, so equal group indexes in different panels do
    // not affect each other. The list includes this button, which GroupSelected skips by comparing
    // the sender.
    const auto siblings =
        parentWidget()->findChildren<TQLSkinButton*>(Qt::FindDirectChildrenOnly);
    for (TQLSkinButton* sibling : siblings)
        sibling->GroupSelected(groupIndex_, this);
}

void TQLSkinButton::GroupSelected(int groupIndex, TQLSkinButton* sender)
{
    // Both buttons have to be selected for this one to give way. With A selected in group 1,
    // selecting B sends B to A, and A clears itself.
    if (groupIndex != groupIndex_ || sender == this || !sender->select_ || !select_)
        return;
    select_ = false;
    UpdateState();
    update();
}

void TQLSkinButton::SetDropDownMenu(QMenu* menu)
{
    menu_ = menu;
}

void TQLSkinButton::SetSkinData(TQLSkinData* data)
{
    LinkSkinData(this, skinData_, data);
}

void TQLSkinButton::SetSkinIDName(const QString& value)
{
    skinIDName_ = value;
    // The last skin list is looked up again at once, so a new name takes effect without waiting
    // for the next skin change. Only the list's address is kept, so the list has to remain valid
    // as long as names may change.
    if (skinSource_)
        ApplySkin(*skinSource_);
    update();
}

void TQLSkinButton::ApplySkin(const TQLSkinItemList& items)
{
    // "Default" in any letter case means the same as no name, so the lookups below run with an
    // empty one.
    if (skinIDName_.trimmed().compare("Default", Qt::CaseInsensitive) == 0)
        skinIDName_.clear();
    skinSource_ = &items;
    const TQLSkinItem* item = nullptr;
    const auto* panel = qobject_cast<const TQLSkinPanel*>(parentWidget());
    // Inside a named panel, a named button first looks among the sub-items of that panel's skin.
    // The general button skins are the fallback, also when the panel has no matching sub-item.
    if (panel && !panel->SkinIDName.trimmed().isEmpty() && !skinIDName_.trimmed().isEmpty()) {
        const char* kind = qobject_cast<const TQLSkinButtonGroup*>(panel)
                               ? "TDataSkinButtonGroup"
                               : "TDataSkinPanel";
        item = FindSubItem(FindSkinItem(items, kind, panel->SkinIDName), skinIDName_);
    }
    if (!item)
        item = FindSkinItem(items, "TDataButtonSkinObject", skinIDName_);
    if (!item || !skinData_)
        return;
    // Each Assign reports a change; with the flag set they merge into the single update at the
    // end.
    painting_ = true;
    borderColor_ = item->BorderColor;
    pictures_.Normal.Assign(&item->Normal);
    pictures_.Hover.Assign(&item->Hover);
    pictures_.Down.Assign(&item->Down);
    pictures_.Select.Assign(&item->Select);
    pictures_.Disabled.Assign(&item->Disabled);
    pictures_.Default.Assign(&item->Default);
    // The button's own glyph survives a skin that has none. The faces above are replaced
    // regardless, and one that becomes empty falls back to Normal in FaceFor.
    if (!item->Glyph.Empty())
        glyph_.Assign(&item->Glyph);
    painting_ = false;
    update();
}

// On a drop-down button this decides what the body does: with a listener it clicks and only the
// arrow zone opens the menu, without one the whole button opens it.
bool TQLSkinButton::HasClickHandler() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TQLSkinButton::Clicked));
}

bool TQLSkinButton::InArrowZone(int x) const
{
    return x >= width() - kDropDownWidth;
}

// The order of the tests is the priority: a disabled button looks disabled even when selected, and
// a default one does not show hover. The signal is emitted on every call, whether or not the state
// differs.
void TQLSkinButton::UpdateState()
{
    previousState_ = state_;
    if (!isEnabled())
        state_ = dbsDisabled;
    else if (select_)
        state_ = dbsSelect;
    else if (under_ && mouseDown_)
        state_ = dbsDown;
    else if (default_)
        state_ = dbsDefault;
    else
        state_ = under_ ? dbsHover : dbsNormal;
    emit SkinStateChange(skinIDName_, state_);
}

// The way in for the accelerator and for assistive technology. It does not touch mouseDown_ or the
// selection, so a group member pressed this way clicks without becoming selected.
void TQLSkinButton::Press()
{
    if (!isEnabled() || !isVisible())
        return;
    if (style_ == dbsButton || HasClickHandler())
        Click();
    else
        DropDown();
}

void TQLSkinButton::Click()
{
    // On a drop-down button Clicked waits until the button is armed again after its menu; the
    // dbsClick notice goes out either way.
    if (style_ == dbsButton || clickArmed_)
        emit Clicked();
    emit SkinStateChange(skinIDName_, dbsClick);
}

// Keeps the menu left of limit by aligning its right edge with the button's. At x 1800 with a
// button of 80, a menu of 200 and a limit of 1920, 2000 is too far, so the menu starts at 1800 +
// 80 - 200 = 1680. Ending exactly at the limit still fits.
QPoint TQLSkinButton::DropDownPoint(const QPoint& p, int buttonWidth, int menuWidth, int limit)
{
    if (p.x() + menuWidth > limit)
        return {p.x() + buttonWidth - menuWidth, p.y()};
    return p;
}

void TQLSkinButton::DropDown()
{
    if (!menu_)
        return;
    emit DropDownOpening(menu_);
    // Checked again because a handler of the signal may have taken the menu away. The actions are
    // measured only afterwards, so entries added by the handler count.
    if (!menu_)
        return;
    const QPoint p = mapToGlobal(QPoint(0, height()));
    int widest = 0;
    const QFontMetrics metrics(menu_->font());
    for (const QAction* action : menu_->actions())
        widest = std::max(widest, metrics.horizontalAdvance(action->text()));
    const QScreen* screen = FindMonitorAt(p);
    // The limit is a global coordinate, not a width: a screen that starts at 1920 and is 1280 wide
    // ends at 3200.
    const int limit = screen ? screen->availableGeometry().x() + screen->availableGeometry().width()
                             : GetWindowWorkAreaWidth(parentWidget());
    menu_->exec(DropDownPoint(p, width(), widest + 56, limit));
}

void TQLSkinButton::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    under_ = rect().contains(pos);
    // The menu needs the left button alone and no modifier key; other presses take the ordinary
    // path below.
    const bool opensMenu = style_ == dbsDropDown && menu_ &&
                           event->buttons() == Qt::LeftButton &&
                           event->modifiers() == Qt::NoModifier &&
                           (InArrowZone(pos.x()) || !HasClickHandler());
    if (opensMenu) {
        // With the menu closed at 5000, a press at 5060 falls before 5100 and is swallowed.
        // Resetting the time lets the next press open the menu, however soon it comes.
        if (lastMenuClosed_ && Ticks() < lastMenuClosed_ + kMenuReopenGuardMs) {
            // This press closed the menu; it does not open it again.
            lastMenuClosed_ = 0;
            return;
        }
        if (state_ == dbsDown || state_ == dbsSelect)
            return;
        UpdateState();
        update();
        // Blocks until the menu closes, so the lines after it belong to the closing. The time has
        // to be taken here for the guard above to measure from the close and not from the opening
        // press.
        DropDown();
        clickArmed_ = false;
        lastMenuClosed_ = Ticks();
        // mouseDown_ was not set on this path, so this produces no click; it only arms the button
        // again if the pointer has left it, and refreshes the state.
        Release(pos);
        return;
    }
    if (event->button() == Qt::LeftButton && isEnabled()) {
        // After a menu the button is unarmed while the pointer stays on it. The next left press
        // then only arms it, and the one after that can click.
        if (clickArmed_)
            mouseDown_ = true;
        else
            clickArmed_ = true;
    }
    if (state_ == dbsDown || state_ == dbsSelect)
        return;
    UpdateState();
    update();
}

void TQLSkinButton::MouseAt(bool under, TQLButtonState unchanged)
{
    // Recorded before the early return, so that a later UpdateState knows where the pointer is
    // even if the look does not change now. While a press is held the look stays as it is until
    // the release.
    under_ = under;
    if (state_ == unchanged || state_ == dbsSelect || mouseDown_)
        return;
    UpdateState();
    update();
}

void TQLSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    MouseAt(rect().contains(event->position().toPoint()), dbsHover);
}

void TQLSkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Release(event->position().toPoint());
}

// Ends a press, whether it comes from a real mouse release or from the closing of the menu.
void TQLSkinButton::Release(const QPoint& pos)
{
    if (mouseDown_) {
        mouseDown_ = false;
        bool inside = rect().contains(pos);
        under_ = inside;
        if (groupIndex_ > 0 && inside) {
            // SetSelect refuses to unselect, so for an already selected member select_ stays true,
            // equals was, and the click is dropped. For an unselected one it goes from false to
            // true and the click follows.
            const bool was = select_;
            SetSelect(!select_);
            if (select_ == was)
                inside = false;   // already selected: no click
        }
        // Clicked goes out before the state is recomputed, and after the selection is set, so a
        // handler already sees the new selection.
        if (inside)
            Click();
        UpdateState();
        update();
    }
    if (style_ != dbsDropDown)
        return;
    QPoint cursor;
    // The real cursor is asked because pos dates from the press when a menu was open in between.
    // If it cannot be read, the button is armed.
    if (!SafeGetCursorPos(cursor) || !rect().contains(mapFromGlobal(cursor)))
        clickArmed_ = true;
    UpdateState();
    update();
}

void TQLSkinButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    MouseAt(true, dbsHover);
}

void TQLSkinButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    MouseAt(false, dbsNormal);
}

void TQLSkinButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // isEnabled() already has its new value here. The event also arrives when a parent is enabled
    // or disabled.
    if (event->type() == QEvent::EnabledChange) {
        UpdateState();
        update();
    }
}

bool TQLSkinButton::event(QEvent* event)
{
    if (HandleSkinChanged(event, this, skinData_, false,
                          [this](const TQLSkinItemList& items) { ApplySkin(items); }))
        return true;
    // Shortcut events with another id go on to QWidget.
    if (event->type() == QEvent::Shortcut &&
        static_cast<QShortcutEvent*>(event)->shortcutId() == accelerator_) {
        Press();
        return true;
    }
    return QWidget::event(event);
}

// Widens a narrow picture by repeating one pixel column while both ends keep roughly their width.
// For a 20 pixel picture in a 100 pixel r at x 0 with a stretch of 8, grown is 8 + 100 - 20 = 88:
// the left 8 pixels stay, source column 8 fills 8 to 88, and the rest covers 88 to 100. The height
// is scaled to r throughout. A stretch of 0 makes the left slice empty, which DrawPart skips.
QVector<TFaceSlice> TQLSkinButton::FaceSlices(const QRect& r, const QSize& picture, int stretch)
{
    const int pw = picture.width(), ph = picture.height();
    if (picture.isEmpty() || r.isEmpty())
        return {};
    // A picture at least as wide as r has no column to stretch and is scaled whole.
    if (pw >= r.width())
        return {{r, QRect(0, 0, pw, ph)}};
    const int l = r.x(), t = r.y(), b = RectBottom(r);
    const int grown = l + stretch + r.width() - pw;   // end of the stretched column
    return {
        {MakeRect(l, t, l + stretch, b), QRect(0, 0, stretch, ph)},
        {MakeRect(l + stretch, t, grown, b), QRect(stretch, 0, 1, ph)},
        {MakeRect(grown, t, RectRight(r), b), QRect(stretch + 1, 0, pw - stretch - 1, ph)},
    };
}

// Takes sizes and a measuring function instead of the widget, so the result depends on the
// arguments alone. Glyph and caption are first centred as one block and then moved sideways by the
// alignment.
TButtonContent TQLSkinButton::CalcLayout(const QRect& client, bool dropDown, const QSize& glyph,
                                         bool caption, TButtonLayout layout,
                                         Qt::Alignment alignment,
                                         const std::function<QSize(const QRect&)>& measure)
{
    QRect r = client;
    if (dropDown)
        r.setWidth(r.width() - kDropDownWidth);
    r.adjust(2, 2, -2, -2);
    const int gw = glyph.width(), gh = glyph.height();
    TButtonContent c;
    int shift;
    if (caption) {
        // The glyph's side is taken off before measuring, so that wrapped text breaks at the width
        // it will really have.
        QRect t = r;
        switch (layout) {
        case blGlyphLeft: t.setLeft(t.left() + gw); break;
        case blGlyphRight: t.setWidth(t.width() - gw); break;
        case blGlyphTop: t.setTop(t.top() + gh); break;
        case blGlyphBottom: t.setHeight(t.height() - gh); break;
        }
        const QSize text = measure(t);
        const int tw = text.width(), th = text.height();
        const int w = r.width(), h = r.height();
        int gx, gy, tx, ty;
        if (layout == blGlyphLeft || layout == blGlyphRight) {
            // In a 100 x 30 client, r is 96 wide from x 2. A 16 pixel glyph on the left and a 40
            // pixel text give gx = 2 + (96 - 16 - 4 - 40) / 2 = 20 and tx = 40. With shift = 16,
            // left alignment puts the glyph at 4, and right alignment ends the text at 96.
            gx = layout == blGlyphLeft ? r.x() + (w - gw - 4 - tw) / 2
                                       : RectRight(r) - gw - (w - gw - 4 - tw) / 2;
            gy = r.y() + (h - gh) / 2;
            tx = layout == blGlyphLeft ? gx + gw + 4 : gx - tw - 4;
            ty = r.y() + (h - th) / 2;
            // Without a glyph the text still stands 4 pixels right of gx, so the whole of gx is
            // the shift that brings it to 4.
            shift = gw > 0 ? gx - 4 : gx;
        } else {
            gx = r.x() + (w - gw) / 2;
            tx = r.x() + (w - tw) / 2;
            gy = layout == blGlyphTop ? r.y() + (h - gh - 4 - th) / 2
                                      : RectBottom(r) - gh - (h - gh - 4 - th) / 2;
            ty = layout == blGlyphTop ? gy + gh + 4 : gy - th - 4;
            // The wider of the two has the smaller x, so left alignment brings that one to 4 and
            // the other keeps its centring over it.
            shift = std::min(gx, tx) - 4;
        }
        c.glyph = QRect(gx, gy, gw, gh);
        c.text = QRect(tx, ty, tw, th);
    } else {
        c.glyph = CenterRect(r, gw, gh);
        c.text = QRect();
        shift = c.glyph.x() - 4;
    }
    if (alignment & Qt::AlignLeft) {
        c.glyph.translate(-shift, 0);
        c.text.translate(-shift, 0);
    } else if (alignment & Qt::AlignRight) {
        c.glyph.translate(shift, 0);
        c.text.translate(shift, 0);
    }
    return c;
}

QVector<QRect> TQLSkinButton::DropDownArrowRuns(int w, int h, bool down)
{
    // Apex at (w - 10, h / 2 + 2), one pixel further in each direction while down;
    // the widest run lies three pixels above it.
    const int shift = down ? 1 : 0;
    return ArrowRuns(QPoint(w - 10 + shift, h / 2 + shift), kArrowDown);
}

// Used for measuring in Layout and for drawing in DrawCaption; different flags there would make
// the text miss its rectangle.
int TQLSkinButton::CaptionFlags() const
{
    return int(alignment_) | Qt::AlignVCenter | Qt::TextExpandTabs |
           (wordWrap_ ? Qt::TextWordWrap : 0) | (showAccelChar_ ? Qt::TextShowMnemonic : 0);
}

TButtonContent TQLSkinButton::Layout() const
{
    // Works from the full client rectangle and not from what the frame leaves, so the content does
    // not jump when a hover frame appears.
    const QFontMetrics metrics = fontMetrics();
    const int flags = CaptionFlags();
    return CalcLayout(rect(), style_ == dbsDropDown, glyph_.Empty() ? QSize(0, 0) :
                      QSize(glyph_.Width(), glyph_.Height()),
                      showCaption_ && !caption_.isEmpty(), layout_, alignment_,
                      [&](const QRect& t) { return metrics.boundingRect(t, flags, caption_).size(); });
}

void TQLSkinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    if (!isEnabled()) {
        // The state is written directly instead of through UpdateState, so painting emits no
        // signal. Clearing mouseDown_ drops a held press, and its later release does not click.
        previousState_ = state_;
        state_ = dbsDisabled;
        mouseDown_ = false;
    } else if (select_ && groupIndex_ != 0) {
        state_ = dbsSelect;
    }
    // The selected state is no border state, so the select frames are seen only with the border
    // set to show at all times.
    if (IsBorderState(state_) || alwaysShowBorder_)
        r = DrawFrameSides(painter, r, borderColor_,
                           state_ == dbsSelect ? borderSelectFrames_ : borderFrames_, borderColor_);
    if (!transparent_)
        painter.fillRect(r, ToQColor(color_));
    const TButtonContent content = Layout();
    painting_ = true;
    // Later parts cover earlier ones: face, arrow, glyph, caption.
    DrawFace(painter, r);
    if (style_ == dbsDropDown)
        DrawDropDownArrow(painter);
    if (!glyph_.Empty())
        glyph_.DrawStretched(painter, content.glyph);
    DrawCaption(painter, content.text);
    painting_ = false;
}

void TQLSkinButton::DrawFace(QPainter& painter, const QRect& r) const
{
    const TQLButtonPictures::TFace face = pictures_.FaceFor(state_);
    if (face.picture->Empty())
        return;
    const QSize size(face.picture->Width(), face.picture->Height());
    for (const TFaceSlice& slice : FaceSlices(r, size, face.stretch))
        face.picture->DrawPart(painter, slice.dest, slice.source);
    // Tests the picture and not the state: a selected button without a Select picture shows Normal
    // and gets no watermark.
    if (face.picture == &pictures_.Select && !pictures_.SelectedWaterMark.Empty()) {
        const TQLGDIPPicture& mark = pictures_.SelectedWaterMark;
        mark.DrawStretched(painter, CenterRect(r, mark.Width(), mark.Height()));
    }
}

void TQLSkinButton::DrawDropDownArrow(QPainter& painter) const
{
    const bool down = state_ == dbsDown;
    const int x = width() - kDropDownWidth + (down ? 1 : 0);
    // The line divides the clicking part from the menu part, so it appears only when there is a
    // click handler and a full frame for it to join.
    if (isEnabled() && HasClickHandler() && borderFrames_ == bfAll &&
        (IsBorderState(state_) || alwaysShowBorder_))
        painter.fillRect(QRect(x - 1, 0, 1, height()), ToQColor(borderColor_));
    const QColor colour = ToQColor(isEnabled() ? arrowColor_ : clGrayText);
    for (const QRect& run : DropDownArrowRuns(width(), height(), down))
        painter.fillRect(run, colour);
}

void TQLSkinButton::DrawCaption(QPainter& painter, QRect t) const
{
    if (!showCaption_)
        return;
    painter.setFont(font());
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : ToQColor(clGrayText));
    int flags = CaptionFlags();
    QString text = caption_;
    // Only a single-line caption wider than the whole button is shortened; wrapped text keeps its
    // measured rectangle.
    if (!wordWrap_ && t.width() > width()) {
        t = MakeRect(t.x(), t.y(), width() - t.x(), RectBottom(t));
        flags &= ~Qt::TextExpandTabs;
        // The mnemonic flag makes elidedText treat "&" as a marker, as drawText will, and not as a
        // visible character.
        text = fontMetrics().elidedText(caption_, Qt::ElideRight, t.width(),
                                        showAccelChar_ ? Qt::TextShowMnemonic : 0);
    }
    painter.drawText(t, flags, text);
}
