// The in-memory search behind the user picker's search edit: rows with a display
// text, the pinyin initials of that text, a key (for users the JID) and a data
// object, searched by a part of the text or of its initials (typing zs finds 张三),
// best match first.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

// One searchable row. Setting the text recomputes its initials.
class TDataCollectionItem {
public:
    void SetText(const QString& text);
    const QString& Text() const { return TextValue; }
    const QString& Initials() const { return InitialsValue; }

    QString Key;            // for users the JID
    void* Data = nullptr;   // for users a TTranUserInfo, owned elsewhere

private:
    friend class TDataCollection;
    QString TextValue;
    QString InitialsValue;
    QString LowerText;       // ASCII letters lower-cased, for the search
    QString LowerInitials;
    QByteArray SortKey;      // code-page bytes with ASCII letters folded
};

// One line of the drop-down.
struct TSearchResult {
    enum TKind { Row = 0, Heading = 2 };
    int Index = -1;  // the row's index in the collection
    int Kind = Row;
    QString Query;
    QString GroupColumn;
    // Group number x 512 + match position x 32: smaller is better.
    int Rank = 0;
    QString Display;
};

// Display modes of TDataCollection::Search.
inline constexpr int DisplayKey = 1;
inline constexpr int DisplayText = 2;

class TDataCollection {
public:
    TDataCollectionItem& Add();
    void Clear();
    int Count() const { return int(Items.size()); }
    // A row that may be changed: the name order is worked out again.
    TDataCollectionItem& Item(int index);
    const TDataCollectionItem& Item(int index) const { return Items[std::size_t(index)]; }

    // Rows that match the query, best first. "Bopomofo": commas are removed from the
    // query; a row matches when its text or its initials contain the query (ASCII
    // letters in either case); Rank = (position in the text + position in the
    // initials) x 32, positions from 1 and 0 where absent; equal ranks in the order
    // of the display texts' code-page bytes with ASCII letters folded. "Text": the
    // text alone, Rank = its position x 32. An empty query matches nothing.
    QList<TSearchResult> Search(const QString& mode, const QString& query, int displayMode) const;

    // Choosing a line of the drop-down: a row line calls OnSelect with the row while
    // it still exists; a heading does nothing.
    void Choose(const TSearchResult& line);

    std::function<void(TDataCollectionItem& row)> OnSelect;
    // Called when the search edit gets the focus (the picker rebuilds its rows).
    std::function<void()> OnEnterCallback;
    int MaxRows = 8;
    QString Hint;

private:
    // Each row's place among the rows ordered by display text, worked out once
    // after the rows change, so that ties of a search sort by number.
    const std::vector<int>& NameOrder() const;

    std::deque<TDataCollectionItem> Items;
    mutable std::vector<int> NameOrderCache;
    mutable bool NameOrderValid = false;
};
