/*
 * Substring search over rows held in memory. Setting a row's text prepares what a search compares:
 * lower-cased copies of the text and initials, and a folded byte key. A search then looks for
 * positions, keeps each hit as a rank and a row number, sorts those and builds the result lines
 * last. Ties in DisplayText mode are settled by a cached table of name places, which Add, Clear
 * and the non-const Item mark stale and the next such search rebuilds.
 */
#include "untSearch.h"

#include "PYCode.h"
#include "uAnsi.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// Changes A to Z only and keeps the length, so a position found in the result is the same position
// in the original.
QString AsciiLower(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= 'A' && c <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

QByteArray Folded(QByteArray bytes)
{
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

// Compares without sign, since where char is signed a byte such as 0xD5 would count as -43 and
// sort before 'A' (65).
bool ByteLess(const QByteArray& a, const QByteArray& b)
{
    const auto less = [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
}

}  // namespace

// A row has no link to its collection, so a later change of text must go through a new call of
// Item, which marks the name order stale.
void TDataCollectionItem::SetText(const QString& text)
{
    const QByteArray bytes = ToAnsi(text);
    TextValue = text;
    InitialsValue = GetPinyinInitials(bytes, 0, -1);
    LowerText = AsciiLower(text);
    LowerInitials = AsciiLower(InitialsValue);
    SortKey = Folded(bytes);
}

TDataCollectionItem& TDataCollection::Add()
{
    NameOrderValid = false;
    return Items.emplace_back();
}

void TDataCollection::Clear()
{
    NameOrderValid = false;
    Items.clear();
}

TDataCollectionItem& TDataCollection::Item(int index)
{
    NameOrderValid = false;
    return Items[std::size_t(index)];
}

const std::vector<int>& TDataCollection::NameOrder() const
{
    if (NameOrderValid)
        return NameOrderCache;
    // string_view compares as memcmp does: bytes without sign.
    std::vector<std::pair<std::string_view, int>> byName;
    byName.reserve(Items.size());
    // The size before the insertion is the row's own index. Keys b, a, c sort to rows 1, 0, 2,
    // which gives the places 1, 0, 2; equal keys fall back to the index.
    for (const TDataCollectionItem& row : Items)
        byName.emplace_back(std::string_view(row.SortKey.constData(), row.SortKey.size()),
                            int(byName.size()));
    std::sort(byName.begin(), byName.end());
    NameOrderCache.assign(Items.size(), 0);
    for (std::size_t place = 0; place < byName.size(); ++place)
        NameOrderCache[std::size_t(byName[place].second)] = int(place);
    NameOrderValid = true;
    return NameOrderCache;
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
    // Matches are found and ordered as numbers; the result lines are made last.
    struct THit {
        int rank;
        int index;
    };
    std::vector<THit> hits;
    const QString lower = AsciiLower(q);
    for (int i = 0; i < Count(); ++i) {
        const TDataCollectionItem& row = Items[std::size_t(i)];
        const int p1 = Position(row.LowerText, lower);
        const int p2 = bopomofo ? Position(row.LowerInitials, lower) : 0;
        // A hit at 3 in the text and 2 in the initials ranks (3 + 2) x 32 = 160; one at 1 in the
        // initials alone ranks 32.
        if (p1 != 0 || p2 != 0)
            hits.push_back({(p1 + p2) * 32, i});
    }
    const auto display = [&](int index) {
        const TDataCollectionItem& row = Items[std::size_t(index)];
        return displayMode == DisplayKey ? row.Key : row.TextValue;
    };
    if (displayMode == DisplayText) {
        // No two rows share a place, so no ties are left and a plain sort gives a fixed order.
        const std::vector<int>& order = NameOrder();
        std::sort(hits.begin(), hits.end(), [&](const THit& a, const THit& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return order[std::size_t(a.index)] < order[std::size_t(b.index)];
        });
    } else {
        std::stable_sort(hits.begin(), hits.end(), [&](const THit& a, const THit& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return ByteLess(Folded(ToAnsi(display(a.index))), Folded(ToAnsi(display(b.index))));
        });
    }
    results.reserve(qsizetype(hits.size()));
    for (const THit& hit : hits) {
        TSearchResult& r = results.emplace_back();
        r.Index = hit.index;
        r.Query = q;
        r.Rank = hit.rank;
        r.Display = display(hit.index);
    }
    return results;
}

void TDataCollection::Choose(const TSearchResult& line)
{
    if (line.Kind != TSearchResult::Row || line.Index < 0 || line.Index >= Count())
        return;
    if (OnSelect)
        OnSelect(Items[std::size_t(line.Index)]);
}
