// Skin data: restyles every skinned control linked to it at once. Each control
// takes its colours and pictures from the skin item chosen by the control's kind
// (the item's class name) and its SkinIDName. The console links no control to a
// skin and loads none, so its controls keep their own properties; this unit holds
// the contract the controls keep, and the skin-pack directory.
#pragma once

#include "QLGDIPPicture.h"
#include "QLSysUtils.h"

#include <QEvent>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TQLSkinData;

// One skin item: the kind of control it styles, its name, and what it gives.
struct TQLSkinItem {
    QString ClassName;
    QString Name;
    TColor BorderColor = kSkinBorder;
    TColor ElementColor = 0x996633;
    TQLGDIPPicture Background;
    TQLGDIPPicture TabSheet;
    // Faces, by button state: Normal, Hover, Down, Select, Disabled, Default.
    TQLGDIPPicture Normal, Hover, Down, Select, Disabled, Default;
    TQLGDIPPicture Glyph;
    // Button items of a panel or button group.
    std::vector<std::unique_ptr<TQLSkinItem>> SubItems;
};

// The items of a skin, in list order.
class TQLSkinItemList {
public:
    TQLSkinItem& Add(const QString& className, const QString& name);
    const std::vector<std::unique_ptr<TQLSkinItem>>& Items() const { return items_; }
    // Frees the items last to first.
    void Clear();
    ~TQLSkinItemList() { Clear(); }

private:
    std::vector<std::unique_ptr<TQLSkinItem>> items_;
};

// The first item of that class and name (both ignoring case); a blank name looks
// for "Default", any other name is used untrimmed.
const TQLSkinItem* FindSkinItem(const TQLSkinItemList& items, const QString& className,
                                const QString& name);
// The first sub-item of that name, ignoring case.
const TQLSkinItem* FindSubItem(const TQLSkinItem* item, const QString& name);

class TQLSkinData : public QObject {
    Q_OBJECT
public:
    explicit TQLSkinData(QObject* parent = nullptr);
    ~TQLSkinData() override;

    // Border of every edit, rich edit and page control linked to this skin.
    TColor BorderColor = clBtnFace;
    TQLSkinItemList Items;
    // Menu colours; no control reads them.
    TColor MenuColors[8];
};

// "The skin changed": sent to a control with the skin data and the items to take.
class TQLSkinChangedEvent : public QEvent {
public:
    static const QEvent::Type kType;
    TQLSkinChangedEvent(TQLSkinData* data, const TQLSkinItemList* items)
        : QEvent(kType), Data(data), Items(items)
    {
    }
    TQLSkinData* Data;
    const TQLSkinItemList* Items;
};

// Sends the skin change to a widget (which hands it on to its children as it sees fit).
void SendSkinChanged(QWidget* widget, TQLSkinData* data, const TQLSkinItemList* items);
// Sends it to each direct child widget.
void BroadcastSkinChanged(QWidget* parent, const TQLSkinChangedEvent& event);
// For a control's event(): true when `event` is a skin change. When it is meant for
// the control's own skin data and carries items, `apply` runs with them, the control
// is repainted and, with `broadcast`, the change goes on to its children.
bool HandleSkinChanged(QEvent* event, QWidget* control, const TQLSkinData* own, bool broadcast,
                       const std::function<void(const TQLSkinItemList&)>& apply = {});
// Points `slot` at `data` and clears it when the skin data is destroyed.
void LinkSkinData(QObject* owner, TQLSkinData*& slot, TQLSkinData* data);

// The directory of a skin pack: where each file's bytes lie in the pack.
struct TQLSkinFileItem {
    QString FileName;
    qint64 Postion = 0;
    qint64 Size = 0;
};
using TQLSkinFileList = QVector<TQLSkinFileItem>;
