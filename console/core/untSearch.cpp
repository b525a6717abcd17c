#include "untSearch.h"

#include "PYCode.h"
#include "uAnsi.h"

#include <algorithm>

namespace {

QString AsciiLower(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= 'A' && c <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

QByteArray FoldedBytes(const QString& text)
{
    QByteArray bytes = ToAnsi(text);
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    return bytes;
}

// 1-based position of needle in haystack, 0 when absent.
int Position(const QString& haystack, const QString& needle)
{
    return int(haystack.indexOf(needle)) + 1;
}

bool ByteLess(const QByteArray& a, const QByteArray& b)
{
    const auto less = [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
}

}  // namespace

void TDataCollectionItem::SetText(const QString& text)
{
    TextValue = text;
    InitialsValue = PinyinInitialsOf(text);
    LowerText = AsciiLower(text);
    LowerInitials = AsciiLower(InitialsValue);
    SortKey = FoldedBytes(text);
}

TDataCollectionItem& TDataCollection::Add()
{
    return Items.emplace_back();
}

QList<TSearchResult> TDataCollection::Search(const QString& mode, const QString& query,
                                             int displayMode) const
{
    const bool bopomofo = mode == "Bopomofo";
    QString q = query;
    if (bopomofo)
        q.remove(',');
    QList<TSearchResult> results;
    if (q.isEmpty() || (!bopomofo && mode != "Text"))
        return results;
    const QString lower = AsciiLower(q);
    for (int i = 0; i < Count(); ++i) {
        const TDataCollectionItem& row = Items[std::size_t(i)];
        const int p1 = Position(row.LowerText, lower);
        const int p2 = bopomofo ? Position(row.LowerInitials, lower) : 0;
        if (p1 == 0 && p2 == 0)
            continue;
        TSearchResult r;
        r.Index = i;
        r.Query = q;
        r.Rank = (p1 + p2) * 32;
        r.Display = displayMode == DisplayKey ? row.Key : row.TextValue;
        results << r;
    }
    const auto sortKey = [&](const TSearchResult& r) {
        return displayMode == DisplayText ? Items[std::size_t(r.Index)].SortKey
                                          : FoldedBytes(r.Display);
    };
    std::stable_sort(results.begin(), results.end(),
                     [&](const TSearchResult& a, const TSearchResult& b) {
                         if (a.Rank != b.Rank)
                             return a.Rank < b.Rank;
                         return ByteLess(sortKey(a), sortKey(b));
                     });
    return results;
}

void TDataCollection::Choose(const TSearchResult& line)
{
    if (line.Kind != TSearchResult::Row || line.Index < 0 || line.Index >= Count())
        return;
    if (OnSelect)
        OnSelect(Items[std::size_t(line.Index)]);
}
