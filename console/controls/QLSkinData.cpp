#include "QLSkinData.h"

#include <QCoreApplication>
#include <QWidget>

const QEvent::Type TQLSkinChangedEvent::kType =
    static_cast<QEvent::Type>(QEvent::registerEventType());

TQLSkinItem& TQLSkinItemList::Add(const QString& className, const QString& name)
{
    items_.push_back(std::make_unique<TQLSkinItem>());
    items_.back()->ClassName = className;
    items_.back()->Name = name;
    return *items_.back();
}

void TQLSkinItemList::Clear()
{
    while (!items_.empty())
        items_.pop_back();
}

const TQLSkinItem* FindSkinItem(const TQLSkinItemList& items, const QString& className,
                                const QString& name)
{
    const QString wanted = name.trimmed().isEmpty() ? QStringLiteral("Default") : name;
    for (const auto& item : items.Items()) {
        if (item->ClassName.compare(className, Qt::CaseInsensitive) == 0 &&
            item->Name.compare(wanted, Qt::CaseInsensitive) == 0)
            return item.get();
    }
    return nullptr;
}

const TQLSkinItem* FindSubItem(const TQLSkinItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    for (const auto& sub : item->SubItems) {
        if (sub->Name.compare(name, Qt::CaseInsensitive) == 0)
            return sub.get();
    }
    return nullptr;
}

TQLSkinData::TQLSkinData(QObject* parent)
    : QObject(parent),
      MenuColors{0xFFDE98, 0xFFE7CF, 0xC56A31, 0xFFDE98, clHotLight, clHighlight, clWindowText,
                 clWhite}
{
}

TQLSkinData::~TQLSkinData() = default;

void SendSkinChanged(QWidget* widget, TQLSkinData* data, const TQLSkinItemList* items)
{
    TQLSkinChangedEvent event(data, items);
    QCoreApplication::sendEvent(widget, &event);
}

void BroadcastSkinChanged(QWidget* parent, const TQLSkinChangedEvent& event)
{
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        SendSkinChanged(child, event.Data, event.Items);
}

bool HandleSkinChanged(QEvent* event, QWidget* control, const TQLSkinData* own, bool broadcast,
                       const std::function<void(const TQLSkinItemList&)>& apply)
{
    if (event->type() != TQLSkinChangedEvent::kType)
        return false;
    const auto* skin = static_cast<TQLSkinChangedEvent*>(event);
    if (!own || skin->Data != own || !skin->Items)
        return true;
    if (apply)
        apply(*skin->Items);
    control->update();
    if (broadcast)
        BroadcastSkinChanged(control, *skin);
    return true;
}

void LinkSkinData(QObject* owner, TQLSkinData*& slot, TQLSkinData* data)
{
    if (slot)
        QObject::disconnect(slot, &QObject::destroyed, owner, nullptr);
    slot = data;
    if (data)
        QObject::connect(data, &QObject::destroyed, owner, [&slot] { slot = nullptr; });
}
