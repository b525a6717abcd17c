// A list of text keys, each with an object the list owns.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

template <class T>
class TQL_BaseList {
public:
    virtual ~TQL_BaseList() { Clear(); }

    // Deletes every entry, from the last to the first.
    virtual void Clear()
    {
        while (!Items.empty())
            Items.pop_back();
    }
    virtual int Count() const { return static_cast<int>(Items.size()); }
    // Frees the entry's object; an index outside the list deletes nothing.
    virtual void Delete(int index)
    {
        if (index >= 0 && index < Count())
            Items.erase(Items.begin() + index);
    }
    virtual void Remove(const QString& key) { Delete(IndexOf(key)); }
    virtual int IndexOf(const QString& key) const
    {
        for (int i = 0; i < Count(); ++i)
            if (Items[i].first == key)
                return i;
        return -1;
    }
    virtual bool Exists(const QString& key) const { return IndexOf(key) >= 0; }
    // Null outside the list.
    virtual T* Item(int index) const
    {
        return index >= 0 && index < Count() ? Items[index].second.get() : nullptr;
    }
    virtual T* Find(const QString& key) const { return Item(IndexOf(key)); }
    // The existing index when the key is there (the object given is freed); -1 for
    // an empty key or no object; else the new index.
    virtual int Add(const QString& key, std::unique_ptr<T> object)
    {
        if (key.isEmpty() || !object)
            return -1;
        if (const int existing = IndexOf(key); existing >= 0)
            return existing;
        Items.emplace_back(key, std::move(object));
        return Count() - 1;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<T>>> Items;
};
