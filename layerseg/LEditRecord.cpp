/*
 * Frees, hands over and sizes the new[]-allocated cost arrays that an edit record owns.
 */
#include "layerseg/LEditRecord.h"

#include <utility>

namespace
{

void FreeArrays(std::vector<float*>& arrays)
{
    for (float* costs : arrays)
        delete[] costs;
    arrays.clear();
}

} // namespace

LEditRecord::~LEditRecord()
{
    FreeArrays(oldCosts);
    FreeArrays(newCosts);
}

// The source's cost lists are exchanged for empty ones, so its destructor frees nothing that this
// record now owns.
LEditRecord::LEditRecord(LEditRecord&& other) noexcept
    : surface(other.surface), strength(other.strength), segmentation(other.segmentation),
      points(std::move(other.points)), graphPoints(std::move(other.graphPoints)),
      columns(std::move(other.columns)), oldCosts(std::exchange(other.oldCosts, {})),
      newCosts(std::exchange(other.newCosts, {})), carried(other.carried)
{
}

LEditRecord& LEditRecord::operator=(LEditRecord&& other) noexcept
{
    // A self-move is skipped, because the arrays would be freed before being taken back.
    if (this != &other)
    {
        FreeArrays(oldCosts);
        FreeArrays(newCosts);
        surface = other.surface;
        strength = other.strength;
        segmentation = other.segmentation;
        points = std::move(other.points);
        carried = other.carried;
        graphPoints = std::move(other.graphPoints);
        columns = std::move(other.columns);
        oldCosts = std::exchange(other.oldCosts, {});
        newCosts = std::exchange(other.newCosts, {});
    }
    return *this;
}

uint64_t LEditRecord::CostBytes(int height) const
{
    // Example: three old and three new arrays at height 100 give 6 * 100 * sizeof(float) bytes,
    // 2400 with 4-byte floats; a negative height counts as 0.
    return uint64_t(oldCosts.size() + newCosts.size()) * uint64_t(height < 0 ? 0 : height) *
           sizeof(float);
}
