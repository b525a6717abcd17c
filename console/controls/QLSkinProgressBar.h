// A progress bar drawn as a frame in one colour and an element in another: a
// rectangle (optionally filled with a picture), a rounded rectangle, or a wedge
// that grows with the progress. The backup and restore pages show one each.
#pragma once

#include "QLGDIPPicture.h"
#include "QLSysUtils.h"

#include <QWidget>

class TQLSkinData;
class TQLSkinItemList;

enum TQLShapeType { dstRectangle, dstRoundRect, dstTriangle };
enum TQLBarOrientation { dbHorizontal, dbVertical };

inline constexpr TColor kBarElement = 0x996633;

class TQLSkinProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 150;
    static constexpr int kDefaultHeight = 22;

    explicit TQLSkinProgressBar(QWidget* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Limited to [Min, Max].
    void SetPosition(int value);
    // Ignored below Min; the position is not limited again.
    void SetMax(int value);
    // Negative becomes 0; the position moves to the new Min.
    void SetMin(int value);
    void SetOrientation(TQLBarOrientation value);
    void SetBarShape(TQLShapeType value);
    void SetBorderColor(TColor value);
    void SetElementColor(TColor value);
    void SetColor(TColor value);
    TColor BorderColor() const { return borderColor_; }
    TColor ElementColor() const { return elementColor_; }
    TQLGDIPPicture& ElementPicture() { return elementPicture_; }
    void SetElementPicture(const TQLGDIPPicture& picture);

    TQLSkinData* SkinData() const { return skinData_; }
    void SetSkinData(TQLSkinData* data);
    QString SkinIDName;
    // Border and element colour from the "TDataProgressBar" item of SkinIDName.
    void ApplySkin(const TQLSkinItemList& items);

    QSize sizeHint() const override { return {kDefaultWidth, kDefaultHeight}; }

    // The element inside `bar` for `position`: empty at position 0 or below and when
    // Max does not exceed Min; integer arithmetic, quotients truncated.
    static QRect ElementRect(const QRect& bar, TQLBarOrientation orientation, int min, int max,
                             int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void DrawFrame(QPainter& painter, const QRect& r) const;
    void DrawElement(QPainter& painter, const QRect& r) const;

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    TQLBarOrientation orientation_ = dbHorizontal;
    TQLShapeType shape_ = dstRectangle;
    TColor borderColor_ = kSkinBorder;
    TColor elementColor_ = kBarElement;
    TColor color_ = clWindow;
    TQLGDIPPicture elementPicture_;
    TQLSkinData* skinData_ = nullptr;
};
