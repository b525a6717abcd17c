// Flat edits with a drawn one-pixel border: TQLSkinEdit, one line, optionally
// rounded, its height following its font; TQLSkinRichEdit, rich text in a
// one-pixel frame.
#pragma once

#include "QLSysUtils.h"

#include <QLineEdit>
#include <QTextEdit>

class TQLSkinData;

class TQLSkinEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TQLSkinEdit(QWidget* parent = nullptr);

    void SetBorderColor(TColor value);
    TColor BorderColor() const { return borderColor_; }
    void SetBorderVisible(bool value);
    // Corner ellipse (width x height) of the outline and of the drawn border.
    void SetRound(int x, int y);
    void SetAlignText(Qt::Alignment value);
    void SetTransparent(bool value);
    TQLSkinData* SkinData() const { return skinData_; }
    void SetSkinData(TQLSkinData* data);

    QSize sizeHint() const override;

    // Height of an edit whose font is textHeight pixels high, with the screen's
    // default font defaultTextHeight pixels high (borders of one pixel).
    static int AutoHeight(int textHeight, int defaultTextHeight);
    // The em height of a font in pixels, as the edit's height rule counts it.
    static int TextHeight(const QFont& font);

signals:
    // Every key typed, before the edit handles it; Return is seen here and goes no
    // further into the text.
    void KeyPress(QChar key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void UpdateHeight();
    void UpdateRegion();

    TColor borderColor_ = kSkinBorder;
    bool borderVisible_ = true;
    int roundX_ = 0;
    int roundY_ = 0;
    bool transparent_ = false;
    TQLSkinData* skinData_ = nullptr;
};

class TQLSkinRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TQLSkinRichEdit(QWidget* parent = nullptr);

    void SetBorderColor(TColor value);
    // False: the frame takes the edit's own Color.
    void SetBorderVisible(bool value);
    void SetColor(TColor value);
    void SetTransparent(bool value);
    TQLSkinData* SkinData() const { return skinData_; }
    void SetSkinData(TQLSkinData* data);
    // The colour of the one-pixel frame.
    TColor FrameColor() const;

protected:
    bool event(QEvent* event) override;

private:
    TColor borderColor_ = kSkinBorder;
    bool borderVisible_ = true;
    TColor color_ = clWindow;
    bool transparent_ = false;
    TQLSkinData* skinData_ = nullptr;
};
