// TQLSkinUpDown: two drawn arrow buttons that step a position, once on release or
// repeatedly while held (the first step after 500 ms, then every 100 ms). The page
// control shows one as its tab scroller.
#pragma once

#include "QLSysUtils.h"

#include <QTimer>
#include <QWidget>

class TQLSkinData;

enum TUDOrientation { udHorizontal, udVertical };

class TQLSkinUpDown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kUp = 0;
    static constexpr int kDown = 1;
    static constexpr int kFirstRepeatMs = 500;
    static constexpr int kRepeatMs = 100;
    static constexpr int kReenterRepeatMs = 50;

    explicit TQLSkinUpDown(QWidget* parent = nullptr);

    int Position() const { return position_; }
    // A value outside [Min, Max] is ignored, not limited.
    void SetPosition(int value);
    int Min() const { return min_; }
    int Max() const { return max_; }
    // The position follows a new limit without a change report.
    void SetMin(int value);
    void SetMax(int value);
    void SetIncrement(int value) { increment_ = value; }
    void SetOrientation(TUDOrientation value);
    void SetBorderColor(TColor value);
    void SetColor(TColor value);
    bool IsHot(int button) const { return hot_ == button; }
    bool IsPressed(int button) const { return pressed_ == button; }
    TQLSkinData* SkinData = nullptr;
    QString SkinIDName;

    QSize sizeHint() const override { return {50, 25}; }

    // The up button's and the down button's rectangles in a control of `size`.
    static QRect ButtonRect(const QSize& size, TUDOrientation orientation, int button);

signals:
    void Changed();
    void UpButtonClick();
    void DownButtonClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int HitTest(const QPoint& p) const;
    void SetHot(int button);
    void Tick();
    void Step(int sign);

    int position_ = 0;
    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
    TUDOrientation orientation_ = udHorizontal;
    TColor borderColor_ = kSkinBorder;
    TColor color_ = clWindow;
    int hot_ = -1;
    int pressed_ = -1;
    int direction_ = 0;   // +1 up, -1 down, 0 none
    bool firstTick_ = false;
    QTimer repeat_;
};
