// The container of nearly every console page and dialog: a flat panel with chosen
// border sides in one colour, a background colour or picture, a one-line caption,
// and optional transparency over its parent.
#pragma once

#include "QLGDIPPicture.h"
#include "QLSysUtils.h"

#include <QWidget>

class TQLSkinData;
class TQLSkinItemList;

class TQLSkinPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQLSkinPanel(QWidget* parent = nullptr);

    TColor BorderColor() const { return borderColor_; }
    void SetBorderColor(TColor value);
    TQLBorderFrames BorderFrames() const { return borderFrames_; }
    void SetBorderFrames(TQLBorderFrames value);
    // Sides are drawn only with a width above 0.
    void SetBorderWidth(int value);
    void SetColor(TColor value);
    TColor Color() const { return color_; }
    bool Transparent() const { return transparent_; }
    // Neither border nor background; the parent shows through.
    void SetTransparent(bool value);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    // Placement of the caption over the whole client area.
    void SetAlignment(Qt::Alignment horizontal, Qt::Alignment vertical);
    TQLGDIPPicture& BackgroundPicture() { return background_; }
    void SetBackgroundPicture(const TQLGDIPPicture& picture) { background_.Assign(&picture); }

    TQLSkinData* SkinData() const { return skinData_; }
    void SetSkinData(TQLSkinData* data);
    QString SkinIDName;
    // Border colour and background from the "TDataSkinPanel" item of SkinIDName.
    virtual void ApplySkin(const TQLSkinItemList& items);

    // The area inside the drawn sides.
    static QRect InnerRect(const QRect& client, int borderWidth, TQLBorderFrames sides,
                           bool transparent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

    bool painting_ = false;

private:
    TColor borderColor_ = kSkinBorder;
    TQLBorderFrames borderFrames_ = bfAll;
    int borderWidth_ = 0;
    TColor color_ = clBtnFace;
    bool transparent_ = false;
    QString caption_;
    Qt::Alignment horizontal_ = Qt::AlignHCenter;
    Qt::Alignment vertical_ = Qt::AlignVCenter;
    TQLGDIPPicture background_;
    TQLSkinData* skinData_ = nullptr;
};
