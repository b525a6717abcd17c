#include "QLSkinButtonGroup.h"

#include "QLSkinButton.h"
#include "QLSkinData.h"
#include "QLSkinImages.h"

#include <QPointer>

namespace {

TQLSkinButton* MakeScrollButton(TQLSkinButtonGroup* group, const char* name,
                                const char* skinID, const char* hint)
{
    auto* button = new TQLSkinButton(group);
    button->setObjectName(name);
    button->SetSkinIDName(skinID);
    button->setToolTip(QString::fromUtf8(hint));
    button->setAccessibleName(QString::fromUtf8(hint));
    const int size = TQLSkinButtonGroup::kScrollButtonSize;
    button->setGeometry(-size - 1, -size - 1, size, size);
    button->SetBorderFrames(bfAll);
    UseDrawnFaces(button);
    button->hide();
    return button;
}

} // namespace

TQLSkinButtonGroup::TQLSkinButtonGroup(QWidget* parent)
    : TQLSkinPanel(parent),
      upBtn_(MakeScrollButton(this, "UpBtn", "UpButton", "向前一个")),
      downBtn_(MakeScrollButton(this, "DownBtn", "DownButton", "向下一个"))
{
    resize(120, 36);
    ShowArrows();
    connect(upBtn_, &TQLSkinButton::Clicked, this, &TQLSkinButtonGroup::ScrollBack);
    connect(downBtn_, &TQLSkinButton::Clicked, this, &TQLSkinButtonGroup::ScrollForward);
}

void TQLSkinButtonGroup::SetKind(TButtonsPanelKind value)
{
    if (!StoreChanged(kind_, value))
        return;
    align_ = align_ == bpTop ? bpLeft : (align_ == bpBottom ? bpRight : bpCenter);
    ShowArrows();
    Relayout();
}

void TQLSkinButtonGroup::ShowArrows()
{
    const bool column = kind_ == bpVertical;
    upBtn_->Glyph().Assign(DrawnArrow(column ? kArrowUp : kArrowLeft));
    downBtn_->Glyph().Assign(DrawnArrow(column ? kArrowDown : kArrowRight));
}

void TQLSkinButtonGroup::SetButtonAlign(TQLButtonAlign value)
{
    const bool suits = value == bpCenter || (kind_ == bpHorizontal ? value == bpTop || value == bpBottom
                                                                   : value == bpLeft || value == bpRight);
    if (value == align_ || !suits)
        return;
    align_ = value;
    Relayout();
}

void TQLSkinButtonGroup::ApplySkin(const TQLSkinItemList& items)
{
    const TQLSkinItem* item = FindSkinItem(items, "TDataSkinButtonGroup", SkinIDName);
    if (item && SkinData() && !painting_) {
        SetBorderColor(item->BorderColor);
        BackgroundPicture().Assign(&item->Background);
    }
    buttons_.clear();
    for (TQLSkinButton* b : findChildren<TQLSkinButton*>(Qt::FindDirectChildrenOnly)) {
        if (b != upBtn_ && b != downBtn_ && !b->isHidden())
            buttons_.prepend(b);
    }
    Relayout();
}

void TQLSkinButtonGroup::ScrollForward()
{
    if (!overflow_)
        return;
    ++first_;
    Relayout();
}

void TQLSkinButtonGroup::ScrollBack()
{
    if (first_ <= 0)
        return;
    --first_;
    Relayout();
}

void TQLSkinButtonGroup::resizeEvent(QResizeEvent* event)
{
    TQLSkinPanel::resizeEvent(event);
    Relayout();
}

QVector<QRect> TQLSkinButtonGroup::ButtonSlots(TButtonsPanelKind kind, TQLButtonAlign align,
                                               const QSize& size, const QSize& button, int count,
                                               int first, bool& overflow)
{
    overflow = false;
    QVector<QRect> places(count);
    if (kind == bpNone || count == 0)
        return places;
    const bool row = kind == bpHorizontal;
    const int step = row ? button.width() : button.height();      // along the line
    const int room = (row ? size.width() : size.height()) - kScrollRoom;
    const int across = row ? size.height() - button.height() : size.width() - button.width();
    const int offset = (align == bpTop || align == bpLeft) ? 0
                       : (align == bpBottom || align == bpRight) ? across
                                                                 : across / 2;
    int pos = 1;
    for (int i = first; i < count; ++i) {
        if (room < pos + step) {
            overflow = true;
            break;
        }
        places[i] = row ? QRect(QPoint(pos, offset), button) : QRect(QPoint(offset, pos), button);
        pos += step + 1;
    }
    return places;
}

void TQLSkinButtonGroup::Relayout()
{
    if (buttons_.isEmpty() || kind_ == bpNone)
        return;
    const bool row = kind_ == bpHorizontal;
    if (row && height() < buttonHeight_)
        resize(width(), buttonHeight_);
    if (!row && width() < buttonWidth_)
        resize(buttonWidth_, height());
    const int count = buttons_.size();
    const int need = 1 + count * ((row ? buttonWidth_ : buttonHeight_) + 1);
    if (need <= (row ? width() : height()) - kScrollRoom)
        first_ = 0;
    const QVector<QRect> places = ButtonSlots(kind_, align_, size(), {buttonWidth_, buttonHeight_},
                                             count, first_, overflow_);
    for (int i = 0; i < count; ++i) {
        TQLSkinButton* b = buttons_[i];
        if (!row)
            b->SetButtonStyle(dbsButton);
        if (places[i].isNull()) {
            b->hide();
            continue;
        }
        b->setGeometry(places[i]);
        b->show();
    }
    const bool scrolls = first_ > 0 || overflow_;
    upBtn_->setVisible(scrolls);
    downBtn_->setVisible(scrolls);
    if (!scrolls)
        return;
    const int s = kScrollButtonSize;
    if (row) {
        upBtn_->move(width() - s - 1, 1);
        downBtn_->move(width() - s - 1, 1 + s + 2);
    } else {
        upBtn_->move(width() - s - 2, height() - 2 * s - 5);
        downBtn_->move(width() - s - 2, height() - 2 * s - 5 + s + 2);
    }
    upBtn_->raise();
    downBtn_->raise();
}
