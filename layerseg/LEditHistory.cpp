#include "layerseg/LEditHistory.h"

#include <algorithm>
#include <new>
#include <utility>

bool LEditHistory::Push(LEditRecord& record)
{
    try
    {
        // The move cannot throw, so a failed append leaves the record whole.
        records.push_back(std::move(record));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void LEditHistory::PopNewest()
{
    if (records.empty())
        return;
    records.pop_back();
    applied = std::min(applied, records.size());
}

void LEditHistory::Clear()
{
    records.clear();
    applied = 0;
}
