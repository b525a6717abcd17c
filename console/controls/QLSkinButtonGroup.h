// A panel that lines up skinned buttons in a row or a column, with two small scroll
// buttons when they do not all fit. Its button list is gathered when a skin is
// applied to it.
#pragma once

#include "QLSkinPanel.h"

#include <QVector>

class TQLSkinButton;

enum TButtonsPanelKind { bpNone, bpHorizontal, bpVertical };
enum TQLButtonAlign { bpTop, bpBottom, bpLeft, bpRight, bpCenter };

class TQLSkinButtonGroup : public TQLSkinPanel {
    Q_OBJECT
public:
    static constexpr int kScrollButtonSize = 13;
    // Room kept free for the scroll buttons.
    static constexpr int kScrollRoom = 30;

    explicit TQLSkinButtonGroup(QWidget* parent = nullptr);

    TButtonsPanelKind Kind() const { return kind_; }
    void SetKind(TButtonsPanelKind value);
    TQLButtonAlign ButtonAlign() const { return align_; }
    // Only an alignment that suits the kind is taken.
    void SetButtonAlign(TQLButtonAlign value);
    void SetButtonWidth(int value) { buttonWidth_ = value; }
    void SetButtonHeight(int value) { buttonHeight_ = value; }
    TQLSkinButton* UpBtn() const { return upBtn_; }
    TQLSkinButton* DownBtn() const { return downBtn_; }
    int FirstShown() const { return first_; }

    // Border colour and background from the "TDataSkinButtonGroup" item, then the
    // visible skinned buttons are gathered and laid out.
    void ApplySkin(const TQLSkinItemList& items) override;
    // One button further along (DownBtn) or back (UpBtn).
    void ScrollForward();
    void ScrollBack();

    // Where each of `count` buttons goes in a group of `size`, the first shown being
    // `first`: a null rectangle for a hidden button. `overflow` tells whether buttons
    // past the last shown one are hidden.
    static QVector<QRect> ButtonSlots(TButtonsPanelKind kind, TQLButtonAlign align,
                                      const QSize& size, const QSize& button, int count,
                                      int first, bool& overflow);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();
    // Arrows on the scroll buttons that point along the buttons' line.
    void ShowArrows();

    TButtonsPanelKind kind_ = bpNone;
    TQLButtonAlign align_ = bpCenter;
    int buttonWidth_ = 16;
    int buttonHeight_ = 16;
    int first_ = 0;
    bool overflow_ = false;
    QVector<TQLSkinButton*> buttons_;
    TQLSkinButton* upBtn_;
    TQLSkinButton* downBtn_;
};
