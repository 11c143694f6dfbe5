#include "layerseg/LVesselWalls.h"

#include <algorithm>
#include <new>
#include <vector>

namespace
{

// Depth below the ILM (mm) the nerve fibre layer is looked in; its top part,
// where no wall is marked (a thin layer's fall lies there, with the inner
// plexiform layer close below); the reach below a fall within which tissue
// as bright as the layer above marks the fall a wall, from beyond the fall's
// own shoulder; the reach of a rise into such tissue.
constexpr double kNerveFibreDepth = 0.2, kTopDepth = 0.025, kFallReach = 0.04;
constexpr double kShoulder = 0.008, kRiseReach = 0.016;
// "As bright": this share of the brightest part of the layer above.
constexpr float kAsBright = 0.9f;
// Columns either side and rows either side the profile is averaged over.
constexpr int kHalfColumns = 1, kHalfRows = 1;

// The band's samples along column (x, z), averaged over a few columns and rows.
void Profile(const unsigned short* samples, int X, int Y, int x, int z, std::vector<float>& raw,
             std::vector<float>& profile)
{
    const int x0 = std::max(0, x - kHalfColumns), x1 = std::min(X - 1, x + kHalfColumns);
    for (int y = 0; y < Y; ++y)
    {
        float sum = 0.0f;
        for (int c = x0; c <= x1; ++c)
            sum += samples[(size_t(z) * Y + y) * X + c];
        raw[size_t(y)] = sum / float(x1 - x0 + 1);
    }
    for (int y = 0; y < Y; ++y)
    {
        const int y0 = std::max(0, y - kHalfRows), y1 = std::min(Y - 1, y + kHalfRows);
        float sum = 0.0f;
        for (int r = y0; r <= y1; ++r)
            sum += raw[size_t(r)];
        profile[size_t(y)] = sum / float(y1 - y0 + 1);
    }
}

float Peak(const std::vector<float>& profile, int from, int to)
{
    float peak = 0.0f;
    for (int y = std::max(0, from); y <= std::min(int(profile.size()) - 1, to); ++y)
        peak = std::max(peak, profile[size_t(y)]);
    return peak;
}

} // namespace

LVesselWalls::LVesselWalls(const unsigned short* samples, OCTLib::I3DPoint volumeSize,
                           OCTLib::I3DPointf voxel, const std::function<int(int, int)>& top)
    : size(volumeSize)
{
    const int X = size.x, Y = size.y, Z = size.z;
    if (samples == nullptr || X < 1 || Y < 1 || Z < 1 || !(voxel.y > 0.0f))
        return;
    std::vector<float> raw, profile;
    try
    {
        falls.assign(size_t(X) * Y * Z, 0);
        rises.assign(size_t(X) * Y * Z, 0);
        raw.resize(size_t(Y));
        profile.resize(size_t(Y));
    }
    catch (const std::bad_alloc&)
    {
        // No marks: the costs stay as they are.
        falls.clear();
        rises.clear();
        return;
    }
    auto rows = [&](double mm) { return std::max(1, int(mm / voxel.y + 0.5)); };
    const int depthRows = rows(kNerveFibreDepth), topRows = rows(kTopDepth);
    const int reach = rows(kFallReach), shoulder = rows(kShoulder), riseReach = rows(kRiseReach);
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int t = top(x, z);
            if (t < 0 || t >= Y)
                continue;
            Profile(samples, X, Y, x, z, raw, profile);
            float nerve = Peak(profile, t, t + topRows - 1); // the layer's brightest part above
            if (t + topRows - 1 >= Y || profile[size_t(t + topRows - 1)] < kAsBright * nerve)
                continue; // a thin layer, no vessel in it
            for (int y = t + topRows; y <= std::min(Y - 1, t + depthRows); ++y)
            {
                nerve = std::max(nerve, profile[size_t(y - 1)]);
                const size_t v = (size_t(z) * Y + y) * X + x;
                if (Peak(profile, y + shoulder, y + reach) >= kAsBright * nerve)
                    falls[v] = 1;
                if (Peak(profile, y, y + riseReach) >= kAsBright * nerve)
                    rises[v] = 1;
            }
        }
}

void LVesselWalls::Neutral(const std::vector<unsigned char>& marks, float* costs, float weight) const
{
    if (costs == nullptr)
        return;
    for (size_t v = 0; v < marks.size(); ++v)
        if (marks[v] != 0)
            costs[v] = std::max(costs[v], 0.5f * weight);
}

void LVesselWalls::NeutralFalls(float* costs, float weight) const { Neutral(falls, costs, weight); }

void LVesselWalls::NeutralRises(float* costs, float weight) const { Neutral(rises, costs, weight); }

size_t LVesselWalls::FallCount() const { return size_t(std::count(falls.begin(), falls.end(), 1)); }

size_t LVesselWalls::RiseCount() const { return size_t(std::count(rises.begin(), rises.end(), 1)); }
