#ifndef LAYERSEG_LEDITHISTORY_H
#define LAYERSEG_LEDITHISTORY_H

// LEditHistory: the nudge edits of one segmentation step, oldest first, kept
// as an undo manager keeps its commands. Push records an edit whose costs are
// already in the cost volume; PopNewest takes the newest away (undo);
// Clear forgets every edit. Each record owns its cost arrays.
// Its position, Applied(), is how many of the oldest records the step's graph
// has taken: the records from there on have changed their cost volumes but
// await a re-solve. Pushing leaves the position, MarkAllApplied moves it to
// the end, PopNewest and Clear keep it within the history.
// Field<T> is a read-only view of one field across the records (the surfaces,
// the points, the columns, ...) for callers that read the history as lists.
// Costs: indexing and the views are O(1) per entry; nothing here throws but
// Push, which reports memory exhaustion as false instead.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>

#include "layerseg/LEditRecord.h"

class LEditHistory
{
public:
    template <class T>
    class Field;

    size_t Count() const { return records.size(); }
    bool Empty() const { return records.empty(); }
    const LEditRecord& operator[](size_t i) const { return records[i]; }
    // The newest record; the history must not be empty.
    const LEditRecord& Newest() const { return records.back(); }
    LEditRecord& Newest() { return records.back(); }

    // Moves the record in as the newest (the record is left empty). On memory
    // exhaustion false, with the history and the record as they were.
    bool Push(LEditRecord& record);
    // Removes the newest record, freeing its arrays; nothing when empty.
    void PopNewest();
    void Clear();

    size_t Applied() const { return applied; }
    bool AllApplied() const { return applied == records.size(); }
    void MarkAllApplied() { applied = records.size(); }

private:
    std::deque<LEditRecord> records;
    size_t applied = 0;
};

// One field of every record, oldest first, read like a std::deque of it:
// size, empty, [], back, iteration, and == against any container of T or
// another view. It refers to the history and sees its changes.
template <class T>
class LEditHistory::Field
{
public:
    Field(const LEditHistory& history, T LEditRecord::*member) : history(&history), member(member) {}
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const Field* field, size_t index) : field(field), index(index) {}
        reference operator*() const { return (*field)[index]; }
        pointer operator->() const { return &(*field)[index]; }
        const_iterator& operator++()
        {
            ++index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++index;
            return was;
        }
        bool operator==(const const_iterator& o) const { return index == o.index; }
        bool operator!=(const const_iterator& o) const { return index != o.index; }

    private:
        const Field* field = nullptr;
        size_t index = 0;
    };
    using iterator = const_iterator;
    using value_type = T;

    size_t size() const { return history->Count(); }
    bool empty() const { return history->Empty(); }
    const T& operator[](size_t i) const { return (*history)[i].*member; }
    const T& back() const { return history->Newest().*member; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    friend bool operator==(const Field& a, const Field& b) { return Equal(a, b); }
    template <class C>
    friend bool operator==(const Field& a, const C& b)
    {
        return Equal(a, b);
    }
    template <class C>
    friend bool operator==(const C& a, const Field& b)
    {
        return Equal(b, a);
    }

private:
    template <class C>
    static bool Equal(const Field& a, const C& b)
    {
        return std::equal(a.begin(), a.end(), std::begin(b), std::end(b));
    }

    const LEditHistory* history;
    T LEditRecord::*member;
};

#endif
