/*
 * Reads a segmentation configuration from a JSON file into an LConfiguration record and writes
 * such a record back as JSON. OpenJSON reads the whole file, parses it, and fills a copy of the
 * record through Fields, whose typed reads keep only the first refusal they meet. CheckRecord then
 * tests indices before bounds, and only a copy that passes every test replaces the record.
 * SaveJSON builds the tree with RecordTree, using the same key names and spelling tables, and
 * hands the text to an atomic writer. Refusals go to standard error as the path followed by one
 * cause.
 */
#include "layerseg/LConfiguration.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

#include <json/json.h>

#include "layerseg/LSurfaceMap.h"
#include "octlib/AtomicFileWriter.h"
#include "octlib/RegularFile.h"

namespace
{

// Typed reads of one JSON value each. `where` names the key being read, so
// that a conversion the library refuses (it throws) can be reported by key;
// `cause` keeps the first refusal found by our own checks.
class Fields
{
public:
    std::string where;
    std::string cause;

    // Only the first refusal is kept, because later ones usually follow from it: a missing block
    // makes every key under it read as null.
    void Fail(const std::string& text)
    {
        if (cause.empty())
            cause = text;
    }

    // A missing key is refused: its zero would reach the engine unchecked.
    const Json::Value& Member(const Json::Value& object, const std::string& prefix, const char* key)
    {
        where = prefix + key;
        // A null object means its parent was already missing and reported. It is let through so
        // that no second message replaces the first; only a value of another type is refused here.
        if (!object.isNull() && !object.isObject())
        {
            Fail(prefix.empty() ? std::string("the root is not an object")
                                : "\"" + prefix.substr(0, prefix.size() - 1) + "\" is not an object");
            return Null();
        }
        // A missing key is reported but not returned early: the null value it yields reads as 0,
        // false or an empty string, and the record is then dropped because cause is set.
        if (object.isObject() && !object.isMember(key))
            Fail("\"" + where + "\" is missing");
        // For a null or absent member the library returns a null value, so the caller can go on
        // reading keys beneath it without a special case.
        return object[key];
    }

    // So is an element beyond the end of its list.
    const Json::Value& Element(const Json::Value& array, const std::string& prefix, int i)
    {
        where = prefix + "[" + std::to_string(i) + "]";
        // Works like Member: a null list comes from a parent already reported, so only a value
        // that is no array is refused here.
        if (!array.isNull() && !array.isArray())
        {
            Fail("\"" + prefix + "\" is not an array");
            return Null();
        }
        // The callers pass i from 0 upwards, so the cast to the unsigned index type cannot wrap.
        // An index at or past the end reads as null after the refusal is recorded.
        if (array.isArray() && Json::ArrayIndex(i) >= array.size())
            Fail("\"" + prefix + "\" holds " + std::to_string(array.size()) +
                 " entries, fewer than its count");
        return array[i];
    }

    // Int, Bool and Text let the library's own conversions throw on values of the wrong kind.
    // OpenJSON catches that and names the key held in where.
    int Int(const Json::Value& object, const std::string& prefix, const char* key)
    {
        return Member(object, prefix, key).asInt();
    }

    // Reads as a double first so that a value too large for a float can be refused rather than
    // becoming infinity.
    float Float(const Json::Value& object, const std::string& prefix, const char* key)
    {
        const double d = Member(object, prefix, key).asDouble();
        // The negated test also refuses NaN, since any comparison with NaN is false. Example: 1e39
        // exceeds FLT_MAX, so it is refused and 0 is returned.
        if (!(std::fabs(d) <= double(FLT_MAX)))
        {
            Fail("\"" + where + "\": number out of range");
            return 0.0f;
        }
        return static_cast<float>(d);
    }

    bool Bool(const Json::Value& object, const std::string& prefix, const char* key)
    {
        return Member(object, prefix, key).asBool();
    }

    std::string Text(const Json::Value& object, const std::string& prefix, const char* key)
    {
        return Member(object, prefix, key).asString();
    }

    // "surface_num" and "region_num": any number, truncated towards zero.
    int Count(const Json::Value& object, const std::string& prefix, const char* key)
    {
        // Truncation and clamping keep the cast defined for any number. For example, 2.7 gives 2,
        // -3.5 gives -3, and 1e10 gives INT_MAX, which the room check in the caller then refuses.
        const double d = std::trunc(Member(object, prefix, key).asDouble());
        if (d >= double(INT_MAX))
            return INT_MAX;
        if (d <= double(INT_MIN))
            return INT_MIN;
        return static_cast<int>(d);
    }

private:
    // A function-local static outlives every caller, so the returned reference stays valid after
    // Member or Element returns.
    static const Json::Value& Null()
    {
        static const Json::Value null;
        return null;
    }
};

// The spellings of each enumeration in the file; one table serves reading and writing.
template <typename E>
struct Spelling
{
    const char* text;
    E value;
};

// Each table pairs a spelling with its enumerator. An unlisted value, including the NONE
// enumerators, has no spelling and falls back to the default passed in.
const Spelling<LCOSTTYPE> kCostTypes[] = {{"on-surface", LCOSTTYPE_ON_SURFACE},
                                          {"in-region", LCOSTTYPE_IN_REGION},
                                          {"on-surface_in-region", LCOSTTYPE_ON_SURFACE_IN_REGION}};
const Spelling<LVOXELTRANSITION> kTransitions[] = {
    {"dark_to_bright", LVOXELTRANSITION_DARK_TO_BRIGHT},
    {"bright_to_dark", LVOXELTRANSITION_BRIGHT_TO_DARK}};
const Spelling<LREGIONCLASS> kRegionClasses[] = {{"dark", LREGIONCLASS_DARK},
                                                 {"medium", LREGIONCLASS_MEDIUM},
                                                 {"bright", LREGIONCLASS_BRIGHT}};

// Linear search by exact text match. A spelling not in the table, such as an empty string or a
// different letter case, gives the none value; reading does not refuse it.
template <typename E, size_t N>
E FromText(const Spelling<E> (&table)[N], const std::string& text, E none)
{
    for (const Spelling<E>& s : table)
        if (text == s.text)
            return s.value;
    return none;
}

// Inverse of FromText. A value absent from the table gives the caller's fallback text.
template <typename E, size_t N>
const char* ToText(const Spelling<E> (&table)[N], E value, const char* none)
{
    for (const Spelling<E>& s : table)
        if (value == s.value)
            return s.text;
    return none;
}

LCOSTTYPE CostType(const std::string& text) { return FromText(kCostTypes, text, LCOSTTYPE_NONE); }

LVOXELTRANSITION Transition(const std::string& text)
{
    return FromText(kTransitions, text, LVOXELTRANSITION_NONE);
}

LREGIONCLASS RegionClass(const std::string& text)
{
    return FromText(kRegionClasses, text, LREGIONCLASS_NONE);
}

// A NONE cost type or transition is written as an empty string and a NONE region class as "na".
// None of these match a spelling, so each reads back as NONE again.
const char* CostTypeText(LCOSTTYPE type) { return ToText(kCostTypes, type, ""); }

const char* TransitionText(LVOXELTRANSITION transition)
{
    return ToText(kTransitions, transition, "");
}

const char* RegionClassText(LREGIONCLASS regionClass)
{
    return ToText(kRegionClasses, regionClass, "na");
}

// The same four keys are used in "constraint" and "local_constraint", both when reading and when
// writing.
const char* const constraintKeys[4] = {"smoothness_ratio_x_to_y", "smoothness_ratio_z_to_y",
                                       "minimum_surface_separation",
                                       "maximum_surface_separation"};

// `at` is the key path up to this entry, for example "pre_segmentation/surface[0]/", so each
// refusal names the full path. Only final blocks have "ratio_alpha" and "voi".
void ReadSurface(Fields& f, const Json::Value& entry, const std::string& at, bool finalBlock,
                 LSurfaceParams& s)
{
    s.index = f.Int(entry, at, "index");
    if (finalBlock)
    {
        s.ratioAlpha = f.Float(entry, at, "ratio_alpha");
        const Json::Value& voi = f.Member(entry, at, "voi");
        const std::string v = at + "voi/";
        s.voiTopSurfaceIndex = f.Int(voi, v, "top_surface_index");
        s.voiTopMargin = f.Float(voi, v, "top_margin");
        s.voiBottomSurfaceIndex = f.Int(voi, v, "bottom_surface_index");
        s.voiBottomMargin = f.Float(voi, v, "bottom_margin");
    }
    // Every sub-object is taken through Member first. A missing "cost" is then reported once, and
    // its keys read from null without further messages.
    const Json::Value& cost = f.Member(entry, at, "cost");
    const std::string c = at + "cost/";
    s.gaussianSigmaX = f.Float(cost, c, "gaussian_sigma_x");
    s.gaussianSigmaY = f.Float(cost, c, "gaussian_sigma_y");
    s.gaussianSigmaZ = f.Float(cost, c, "gaussian_sigma_z");
    s.voxelTransition = Transition(f.Text(cost, c, "voxel_transition"));

    const Json::Value& constraint = f.Member(entry, at, "constraint");
    const std::string k = at + "constraint/";
    s.smoothnessRatioXToY = f.Float(constraint, k, constraintKeys[0]);
    s.smoothnessRatioZToY = f.Float(constraint, k, constraintKeys[1]);
    s.minSurfaceSeparation = f.Float(constraint, k, constraintKeys[2]);
    s.maxSurfaceSeparation = f.Float(constraint, k, constraintKeys[3]);

    const Json::Value& local = f.Member(entry, at, "local_constraint");
    const std::string l = at + "local_constraint/";
    s.localSmoothnessRatioXToY = f.Float(local, l, constraintKeys[0]);
    s.localSmoothnessRatioZToY = f.Float(local, l, constraintKeys[1]);
    s.localMinSurfaceSeparation = f.Float(local, l, constraintKeys[2]);
    s.localMaxSurfaceSeparation = f.Float(local, l, constraintKeys[3]);

    const Json::Value& smoothing = f.Member(entry, at, "smoothing");
    s.smoothingSigmaX = f.Float(smoothing, at + "smoothing/", "gaussian_sigma_x");
}

// Writes through references so that the pre-segmentation block and the final blocks, whose nudge
// fields have different owners, can share one reader.
void ReadNudge(Fields& f, const Json::Value& block, const std::string& at, float& marginX,
               float& marginY, float& marginZ, float& depth, float& depthRatio)
{
    const Json::Value& nudge = f.Member(block, at, "nudge");
    const std::string n = at + "nudge/";
    marginX = f.Float(nudge, n, "margin_x");
    marginY = f.Float(nudge, n, "margin_y");
    marginZ = f.Float(nudge, n, "margin_z");
    depth = f.Float(nudge, n, "depth");
    depthRatio = f.Float(nudge, n, "depth_ratio");
}

// Reads "surface_num" and its entries; counts beyond the room are refused
// before any entry is read.
void ReadSurfaces(Fields& f, const Json::Value& block, const std::string& at, bool finalBlock,
                  int room, int& surfaceNum, LSurfaceParams* surfaces)
{
    // The count is checked against the room before any entry is written, so surfaces[] is never
    // indexed past its room.
    surfaceNum = f.Count(block, at, "surface_num");
    if (surfaceNum > room)
    {
        f.Fail("\"" + at + "surface_num\" exceeds " + std::to_string(room));
        return;
    }
    // With a count below 1 the "surface" list is not read at all. CheckIndices later refuses such
    // a count for every block.
    if (surfaceNum < 1)
        return;
    // Entries past the count are ignored; a list shorter than the count is refused by Element.
    const Json::Value& list = f.Member(block, at, "surface");
    for (int i = 0; i < surfaceNum; ++i)
    {
        const Json::Value& entry = f.Element(list, at + "surface", i);
        ReadSurface(f, entry, at + "surface[" + std::to_string(i) + "]/", finalBlock, surfaces[i]);
    }
}

// The pre-segmentation block is read without "ratio_alpha" or "voi", which only final blocks
// carry.
void ReadPre(Fields& f, const Json::Value& root, LPreSegParams& pre)
{
    const Json::Value& block = f.Member(root, "", "pre_segmentation");
    const std::string at = "pre_segmentation/";
    pre.costType = CostType(f.Text(block, at, "cost_type"));
    pre.downsampledOctVoxelSizeY = f.Float(block, at, "downsampled_oct_voxel_size_y");
    pre.graphDownsamplingFactorX = f.Int(block, at, "graph_downsampling_factor_x");
    pre.graphDownsamplingFactorZ = f.Int(block, at, "graph_downsampling_factor_z");
    pre.localMaskRadius = f.Float(block, at, "local_mask_radius");
    ReadNudge(f, block, at, pre.nudgeMarginX, pre.nudgeMarginY, pre.nudgeMarginZ, pre.nudgeDepth,
              pre.nudgeDepthRatio);
    ReadSurfaces(f, block, at, false, LPreSegParams::surfaceRoom, pre.surfaceNum, pre.surfaces);
}

// Reads one of the two final blocks. `at` carries the block's index, for example
// "final_segmentation[1]/", into every message.
void ReadFinal(Fields& f, const Json::Value& block, const std::string& at, LFinalSegParams& fin)
{
    fin.costType = CostType(f.Text(block, at, "cost_type"));
    const Json::Value& oct = f.Member(block, at, "oct");
    const std::string o = at + "oct/";
    fin.octTopSurfaceIndex = f.Int(oct, o, "top_surface_index");
    fin.octTopMargin = f.Int(oct, o, "top_margin");
    fin.octBottomSurfaceIndex = f.Int(oct, o, "bottom_surface_index");
    fin.octBottomMargin = f.Int(oct, o, "bottom_margin");
    fin.graphDownsamplingFactorX = f.Int(block, at, "graph_downsampling_factor_x");
    fin.graphDownsamplingFactorZ = f.Int(block, at, "graph_downsampling_factor_z");
    fin.localMaskRadius = f.Float(block, at, "local_mask_radius");

    // The fovea nudge has "pos_y" and "use" in addition to the keys that ReadNudge reads for the
    // plain nudge.
    const Json::Value& fovea = f.Member(block, at, "nudge_fovea");
    const std::string v = at + "nudge_fovea/";
    fin.foveaMarginX = f.Float(fovea, v, "margin_x");
    fin.foveaMarginY = f.Float(fovea, v, "margin_y");
    fin.foveaMarginZ = f.Float(fovea, v, "margin_z");
    fin.foveaDepth = f.Float(fovea, v, "depth");
    fin.foveaDepthRatio = f.Float(fovea, v, "depth_ratio");
    fin.foveaPosY = f.Float(fovea, v, "pos_y");
    fin.foveaUse = f.Bool(fovea, v, "use");

    ReadNudge(f, block, at, fin.nudgeMarginX, fin.nudgeMarginY, fin.nudgeMarginZ, fin.nudgeDepth,
              fin.nudgeDepthRatio);
    ReadSurfaces(f, block, at, true, LFinalSegParams::surfaceRoom, fin.surfaceNum, fin.surfaces);

    // Regions follow the same rules as surfaces: counts above regionRoom are refused before any
    // entry is touched, and counts below 1 read no list.
    fin.regionNum = f.Count(block, at, "region_num");
    if (fin.regionNum > LFinalSegParams::regionRoom)
    {
        f.Fail("\"" + at + "region_num\" exceeds " + std::to_string(LFinalSegParams::regionRoom));
        return;
    }
    if (fin.regionNum < 1)
        return;
    const Json::Value& list = f.Member(block, at, "region");
    for (int i = 0; i < fin.regionNum; ++i)
    {
        const Json::Value& entry = f.Element(list, at + "region", i);
        const std::string r = at + "region[" + std::to_string(i) + "]/";
        LRegionParams& region = fin.regions[i];
        region.index = f.Int(entry, r, "index");
        region.regionClass = RegionClass(f.Text(entry, r, "class"));
        region.meanVoxelIntensity = f.Float(entry, r, "mean_voxel_intensity");
        region.sdVoxelIntensity = f.Float(entry, r, "sd_voxel_intensity");
    }
}

// Only these two cost types use the region entries, so only they require a region count and unique
// region slots.
bool UsesRegions(LCOSTTYPE type)
{
    return type == LCOSTTYPE_IN_REGION || type == LCOSTTYPE_ON_SURFACE_IN_REGION;
}

std::string Quoted(const std::string& key) { return "\"" + key + "\""; }

// Lengths in mm far beyond what a retina can need (a solve with a sigma of
// 1e20 runs for minutes); see the bounds in LConfiguration.h.
constexpr float kMostSigma = 5.0f;
constexpr float kMostLength = 10.0f;
constexpr float kLeastDownVoxel = 0.0001f;
constexpr float kMostDownVoxel = 1.0f;
// Smoothness ratios: the largest depth change between neighbouring columns
// is the column distance divided by the ratio, so 0 would leave no bound at
// all and make the constraint in voxels overflow.
constexpr float kLeastSmoothnessRatio = 0.001f;
constexpr float kMostSmoothnessRatio = 1000.0f;

// Formats a bound for a message without trailing zeros. For example, 0.001f gives "0.001000" and
// then "0.001", and 1000.0f gives "1000.000000", then "1000.", then "1000".
std::string Range(float low, float high, const char* unit = " mm")
{
    auto text = [](float v) {
        std::string t = std::to_string(v);
        // find_last_not_of cannot return npos here, because to_string of a float always has a
        // digit or a dot that is not '0', so the erase stays in range.
        t.erase(t.find_last_not_of('0') + 1);
        if (!t.empty() && t.back() == '.')
            t.pop_back();
        return t;
    };
    return text(low) + " to " + text(high) + unit;
}

// The first value of the list outside low..high, as a refusal; empty when none.
std::string OutsideBounds(const std::string& at,
                          std::initializer_list<std::pair<const char*, float>> values, float low,
                          float high, const char* unit = " mm")
{
    // Values are tested in list order, so the first one out of range names the message. The
    // negated test also catches NaN.
    for (const auto& value : values)
        if (!(value.second >= low && value.second <= high))
            return Quoted(at + value.first) + " lies outside " + Range(low, high, unit);
    return std::string();
}

// The checks run in a fixed order and stop at the first cause. Sigmas may be 0 to 5 mm and
// smoothness ratios 0.001 to 1000 with no unit. Separations and the final-only voi margins may be
// -10 to 10 mm.
std::string CheckSurfaceBounds(const LSurfaceParams& s, const std::string& entry, bool finalBlock)
{
    std::string cause = OutsideBounds(entry + "cost/",
                                      {{"gaussian_sigma_x", s.gaussianSigmaX},
                                       {"gaussian_sigma_y", s.gaussianSigmaY},
                                       {"gaussian_sigma_z", s.gaussianSigmaZ}},
                                      0.0f, kMostSigma);
    if (cause.empty())
        cause = OutsideBounds(entry + "smoothing/", {{"gaussian_sigma_x", s.smoothingSigmaX}}, 0.0f,
                              kMostSigma);
    if (cause.empty())
        cause = OutsideBounds(entry + "constraint/",
                              {{constraintKeys[0], s.smoothnessRatioXToY},
                               {constraintKeys[1], s.smoothnessRatioZToY}},
                              kLeastSmoothnessRatio, kMostSmoothnessRatio, "");
    if (cause.empty())
        cause = OutsideBounds(entry + "local_constraint/",
                              {{constraintKeys[0], s.localSmoothnessRatioXToY},
                               {constraintKeys[1], s.localSmoothnessRatioZToY}},
                              kLeastSmoothnessRatio, kMostSmoothnessRatio, "");
    if (cause.empty())
        cause = OutsideBounds(entry + "constraint/",
                              {{constraintKeys[2], s.minSurfaceSeparation},
                               {constraintKeys[3], s.maxSurfaceSeparation}},
                              -kMostLength, kMostLength);
    if (cause.empty())
        cause = OutsideBounds(entry + "local_constraint/",
                              {{constraintKeys[2], s.localMinSurfaceSeparation},
                               {constraintKeys[3], s.localMaxSurfaceSeparation}},
                              -kMostLength, kMostLength);
    if (cause.empty() && finalBlock)
        cause = OutsideBounds(entry + "voi/",
                              {{"top_margin", s.voiTopMargin}, {"bottom_margin", s.voiBottomMargin}},
                              -kMostLength, kMostLength);
    return cause;
}

// Only the three margins are bounded; depth and depth_ratio are not tested here.
std::string CheckNudgeBounds(const std::string& at, float marginX, float marginY, float marginZ)
{
    return OutsideBounds(at + "nudge/",
                         {{"margin_x", marginX}, {"margin_y", marginY}, {"margin_z", marginZ}},
                         -kMostLength, kMostLength);
}

// Sigmas, radii, margins and separations within their bounds; empty when they are.
std::string CheckBounds(const LConfiguration& c)
{
    // Runs only after CheckIndices has passed, so every surfaceNum used below lies between 1 and
    // its room.
    const LPreSegParams& pre = c.preSegmentation;
    const std::string p = "pre_segmentation/";
    std::string cause = OutsideBounds(p, {{"downsampled_oct_voxel_size_y", pre.downsampledOctVoxelSizeY}},
                                      kLeastDownVoxel, kMostDownVoxel);
    if (cause.empty())
        cause = OutsideBounds(p, {{"local_mask_radius", pre.localMaskRadius}}, 0.0f, kMostLength);
    if (cause.empty())
        cause = CheckNudgeBounds(p, pre.nudgeMarginX, pre.nudgeMarginY, pre.nudgeMarginZ);
    // The `cause.empty()` in each loop condition stops at the first surface out of bounds.
    for (int i = 0; cause.empty() && i < pre.surfaceNum; ++i)
        cause = CheckSurfaceBounds(pre.surfaces[i], p + "surface[" + std::to_string(i) + "]/", false);
    // The two final blocks are checked alike, block 0 first, with the block index in every path.
    for (int b = 0; cause.empty() && b < 2; ++b)
    {
        const LFinalSegParams& fin = c.finalSegmentation[b];
        const std::string at = "final_segmentation[" + std::to_string(b) + "]/";
        cause = OutsideBounds(at, {{"local_mask_radius", fin.localMaskRadius}}, 0.0f, kMostLength);
        if (cause.empty())
            cause = OutsideBounds(at + "nudge_fovea/",
                                  {{"margin_x", fin.foveaMarginX},
                                   {"margin_y", fin.foveaMarginY},
                                   {"margin_z", fin.foveaMarginZ},
                                   {"pos_y", fin.foveaPosY}},
                                  -kMostLength, kMostLength);
        if (cause.empty())
            cause = CheckNudgeBounds(at, fin.nudgeMarginX, fin.nudgeMarginY, fin.nudgeMarginZ);
        for (int i = 0; cause.empty() && i < fin.surfaceNum; ++i)
            cause = CheckSurfaceBounds(fin.surfaces[i], at + "surface[" + std::to_string(i) + "]/", true);
    }
    return cause;
}

// A surface index that may point anywhere in the surface map, as used by the "oct" and "voi"
// references.
bool IsGlobal(int index) { return index >= 0 && index < LSurfaceMap::surfaceCount; }

std::string GlobalRange() { return "0 to " + std::to_string(LSurfaceMap::surfaceCount - 1); }

// The rules that keep the engine inside its arrays.
std::string CheckIndices(const LConfiguration& c)
{
    // These checks keep later array indexing inside the engine's tables. The counts are already
    // known to be within their rooms, because CheckRecord runs only when reading left no cause.
    const LPreSegParams& pre = c.preSegmentation;
    if (pre.surfaceNum < 1)
        return "\"pre_segmentation/surface_num\" is below 1";
    if (pre.graphDownsamplingFactorX < 1 || pre.graphDownsamplingFactorZ < 1)
        return "a graph down-sampling factor of \"pre_segmentation\" is below 1";
    // The pre-segmentation must include the reference surface refSource somewhere in its list.
    bool hasReference = false;
    for (int i = 0; i < pre.surfaceNum; ++i)
    {
        const int index = pre.surfaces[i].index;
        // An index for which BandOfRange gives a negative value is refused. The message states the
        // accepted range as 0 to segmentedCount - 1.
        if (LSurfaceMap::BandOfRange(index) < 0)
            return Quoted("pre_segmentation/surface[" + std::to_string(i) + "]/index") +
                   " lies outside 0 to " + std::to_string(LSurfaceMap::segmentedCount - 1);
        // Indices must rise strictly. For example, 1, 3, 5 passes, while 1, 3, 3 or 3, 1 is
        // refused.
        if (i > 0 && index <= pre.surfaces[i - 1].index)
            return Quoted("pre_segmentation/surface") +
                   " does not list its surfaces from top to bottom";
        hasReference = hasReference || index == LSurfaceMap::refSource;
    }
    if (!hasReference)
        return "\"pre_segmentation\" does not list surface " +
               std::to_string(LSurfaceMap::refSource);

    // Band 2 and band 3 surfaces have disjoint slots by their index ranges;
    // region slots are shared when both bands use regions.
    bool regionUsed[14] = {};
    // regionUsed gathers the slots of band 0 when band 0 uses regions. Band 1 is then refused if
    // it reuses one of them. The size 14 matches the index check to 0 to 13 below.
    for (int b = 0; b < 2; ++b)
    {
        const LFinalSegParams& fin = c.finalSegmentation[b];
        const std::string at = "final_segmentation[" + std::to_string(b) + "]/";
        // Each band has its own index window of bandRoom slots, starting at BandFirst(b). Surfaces
        // of the two bands can therefore share no slot.
        const int lowest = LSurfaceMap::BandFirst(b);
        const int highest = lowest + LSurfaceMap::bandRoom - 1;
        if (fin.surfaceNum < 1)
            return Quoted(at + "surface_num") + " is below 1";
        if (fin.graphDownsamplingFactorX < 1 || fin.graphDownsamplingFactorZ < 1)
            return "a graph down-sampling factor of " + Quoted(at) + " is below 1";
        if (!IsGlobal(fin.octTopSurfaceIndex) || !IsGlobal(fin.octBottomSurfaceIndex))
            return "a surface index of " + Quoted(at + "oct") + " lies outside " + GlobalRange();
        for (int i = 0; i < fin.surfaceNum; ++i)
        {
            const LSurfaceParams& s = fin.surfaces[i];
            const std::string entry = at + "surface[" + std::to_string(i) + "]/";
            if (s.index < lowest || s.index > highest)
                return Quoted(entry + "index") + " lies outside " + std::to_string(lowest) +
                       " to " + std::to_string(highest);
            if (i > 0 && s.index <= fin.surfaces[i - 1].index)
                return Quoted(at + "surface") + " does not list its surfaces from top to bottom";
            // The surface costs get the weight alpha / (1 - alpha): negative beyond 0 to 1.
            if (!(s.ratioAlpha >= 0.0f && s.ratioAlpha <= 1.0f))
                return Quoted(entry + "ratio_alpha") + " lies outside 0 to 1";
            if (!IsGlobal(s.voiTopSurfaceIndex) || !IsGlobal(s.voiBottomSurfaceIndex))
                return "a surface index of " + Quoted(entry + "voi") + " lies outside " +
                       GlobalRange();
        }
        for (int i = 0; i < fin.regionNum; ++i)
        {
            const int index = fin.regions[i].index;
            // Every region index is bounded even for a cost type that ignores regions, since
            // regionUsed is indexed by these values.
            if (index < 0 || index > 13)
                return Quoted(at + "region[" + std::to_string(i) + "]/index") +
                       " lies outside 0 to 13";
        }
        // The checks past this point apply only to blocks whose cost type uses regions.
        if (!UsesRegions(fin.costType))
            continue;
        // The regions are the layers between surfaces plus one above and one below. For example, 3
        // surfaces need 4 regions.
        if (fin.regionNum != fin.surfaceNum + 1)
            return Quoted(at + "region_num") + " is not one more than \"surface_num\"";
        // A slot listed twice would hold the costs of its last entry only.
        for (int i = 0; i < fin.regionNum; ++i)
            for (int j = 0; j < i; ++j)
                if (fin.regions[j].index == fin.regions[i].index)
                    return "region " + std::to_string(fin.regions[i].index) +
                           " is listed twice in " + Quoted(at + "region");
        // Reached for b == 1 only when that band uses regions. regionUsed holds slots only if band
        // 0 used regions too.
        for (int i = 0; i < fin.regionNum; ++i)
            if (b == 1 && regionUsed[fin.regions[i].index])
                return "region " + std::to_string(fin.regions[i].index) +
                       " is listed in both bands";
        // Marks this band's slots for the cross-band test on the next pass.
        for (int i = 0; i < fin.regionNum; ++i)
            regionUsed[fin.regions[i].index] = true;
    }
    return std::string();
}

// The rules that keep the engine inside its arrays and its values within
// their bounds; empty when the record is usable.
std::string CheckRecord(const LConfiguration& c)
{
    // Index errors are reported before bound errors, and CheckBounds relies on the counts and
    // indices that CheckIndices has accepted.
    const std::string cause = CheckIndices(c);
    return cause.empty() ? CheckBounds(c) : cause;
}

// The library's syntax report on one line.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (char ch : text)
    {
        const bool space = ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t';
        if (space || ch == '*')
        {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += ch;
    }
    // Removes the space that a trailing newline leaves. An all-blank report becomes "syntax
    // error".
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line.empty() ? std::string("syntax error") : line;
}

// Every refusal has the form "path: cause" on standard error. The integer return codes carry no
// cause.
void Refuse(const char* path, const std::string& cause)
{
    std::cerr << path << ": " << cause << std::endl;
}

// Mirrors ReadSurface key by key, so a saved entry reads back with the same fields. Non-const
// operator[] creates each nested object on first use.
Json::Value SurfaceTree(const LSurfaceParams& s, bool finalBlock)
{
    Json::Value entry(Json::objectValue);
    entry["index"] = s.index;
    if (finalBlock)
    {
        entry["ratio_alpha"] = s.ratioAlpha;
        Json::Value& voi = entry["voi"];
        voi["top_surface_index"] = s.voiTopSurfaceIndex;
        voi["top_margin"] = s.voiTopMargin;
        voi["bottom_surface_index"] = s.voiBottomSurfaceIndex;
        voi["bottom_margin"] = s.voiBottomMargin;
    }
    Json::Value& cost = entry["cost"];
    cost["gaussian_sigma_x"] = s.gaussianSigmaX;
    cost["gaussian_sigma_y"] = s.gaussianSigmaY;
    cost["gaussian_sigma_z"] = s.gaussianSigmaZ;
    cost["voxel_transition"] = TransitionText(s.voxelTransition);
    Json::Value& constraint = entry["constraint"];
    constraint[constraintKeys[0]] = s.smoothnessRatioXToY;
    constraint[constraintKeys[1]] = s.smoothnessRatioZToY;
    constraint[constraintKeys[2]] = s.minSurfaceSeparation;
    constraint[constraintKeys[3]] = s.maxSurfaceSeparation;
    Json::Value& local = entry["local_constraint"];
    local[constraintKeys[0]] = s.localSmoothnessRatioXToY;
    local[constraintKeys[1]] = s.localSmoothnessRatioZToY;
    local[constraintKeys[2]] = s.localMinSurfaceSeparation;
    local[constraintKeys[3]] = s.localMaxSurfaceSeparation;
    entry["smoothing"]["gaussian_sigma_x"] = s.smoothingSigmaX;
    return entry;
}

Json::Value NudgeTree(float marginX, float marginY, float marginZ, float depth, float depthRatio)
{
    Json::Value nudge(Json::objectValue);
    nudge["margin_x"] = marginX;
    nudge["margin_y"] = marginY;
    nudge["margin_z"] = marginZ;
    nudge["depth"] = depth;
    nudge["depth_ratio"] = depthRatio;
    return nudge;
}

// Keeps RecordTree from indexing past the arrays when a count is negative or above its room.
int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// Counts are written as stored, but only as many entries as fit the room are listed. For example,
// a surfaceNum of 40 with a room of 10 writes 10 entries, and reading that file back refuses the
// shorter list.
Json::Value RecordTree(const LConfiguration& c)
{
    Json::Value root(Json::objectValue);
    root["version"] = c.version;

    const LPreSegParams& pre = c.preSegmentation;
    Json::Value& p = root["pre_segmentation"];
    p["cost_type"] = CostTypeText(pre.costType);
    p["downsampled_oct_voxel_size_y"] = pre.downsampledOctVoxelSizeY;
    p["graph_downsampling_factor_x"] = pre.graphDownsamplingFactorX;
    p["graph_downsampling_factor_z"] = pre.graphDownsamplingFactorZ;
    p["local_mask_radius"] = pre.localMaskRadius;
    p["nudge"] = NudgeTree(pre.nudgeMarginX, pre.nudgeMarginY, pre.nudgeMarginZ, pre.nudgeDepth,
                           pre.nudgeDepthRatio);
    p["surface_num"] = pre.surfaceNum;
    p["surface"] = Json::Value(Json::arrayValue);
    // A count below 0 is clamped to 0 and writes an empty list.
    for (int i = 0; i < Clamp(pre.surfaceNum, 0, LPreSegParams::surfaceRoom); ++i)
        p["surface"].append(SurfaceTree(pre.surfaces[i], false));

    // Holds one object per element of finalSegmentation, in array order, which is the order
    // OpenJSON reads them back.
    Json::Value& finals = root["final_segmentation"];
    finals = Json::Value(Json::arrayValue);
    for (const LFinalSegParams& fin : c.finalSegmentation)
    {
        Json::Value block(Json::objectValue);
        block["cost_type"] = CostTypeText(fin.costType);
        Json::Value& oct = block["oct"];
        oct["top_surface_index"] = fin.octTopSurfaceIndex;
        oct["top_margin"] = fin.octTopMargin;
        oct["bottom_surface_index"] = fin.octBottomSurfaceIndex;
        oct["bottom_margin"] = fin.octBottomMargin;
        block["graph_downsampling_factor_x"] = fin.graphDownsamplingFactorX;
        block["graph_downsampling_factor_z"] = fin.graphDownsamplingFactorZ;
        block["local_mask_radius"] = fin.localMaskRadius;
        Json::Value& fovea = block["nudge_fovea"];
        fovea["margin_x"] = fin.foveaMarginX;
        fovea["margin_y"] = fin.foveaMarginY;
        fovea["margin_z"] = fin.foveaMarginZ;
        fovea["depth"] = fin.foveaDepth;
        fovea["depth_ratio"] = fin.foveaDepthRatio;
        fovea["pos_y"] = fin.foveaPosY;
        fovea["use"] = fin.foveaUse;
        block["nudge"] = NudgeTree(fin.nudgeMarginX, fin.nudgeMarginY, fin.nudgeMarginZ,
                                   fin.nudgeDepth, fin.nudgeDepthRatio);
        block["surface_num"] = fin.surfaceNum;
        block["surface"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < Clamp(fin.surfaceNum, 0, LFinalSegParams::surfaceRoom); ++i)
            block["surface"].append(SurfaceTree(fin.surfaces[i], true));
        block["region_num"] = fin.regionNum;
        block["region"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < Clamp(fin.regionNum, 0, LFinalSegParams::regionRoom); ++i)
        {
            const LRegionParams& r = fin.regions[i];
            Json::Value region(Json::objectValue);
            region["index"] = r.index;
            region["class"] = RegionClassText(r.regionClass);
            region["mean_voxel_intensity"] = r.meanVoxelIntensity;
            region["sd_voxel_intensity"] = r.sdVoxelIntensity;
            block["region"].append(region);
        }
        finals.append(block);
    }
    return root;
}

// A configuration is a few kilobytes; a larger file is no configuration,
// and reading it whole would take the memory and the time of its size.
constexpr off_t kMostFileBytes = off_t(1) << 22;

// The whole file into text; the cause of a failure, else empty. Opened
// without blocking and refused unless regular, so that a pipe or a device
// named as a configuration does not block the caller.
std::string ReadWhole(const char* path, std::string& text)
{
    // OpenRegularFile gives a descriptor and the file's size, so the size can be checked before
    // anything is read.
    off_t size = 0;
    const int fd = OCTLib::OpenRegularFile(path, &size);
    if (fd < 0)
        return std::strerror(errno);
    std::string cause;
    // A file too large at open is refused before reading. Setting cause skips the loop, and the
    // descriptor is still closed below.
    if (size > kMostFileBytes)
        cause = "a file of " + std::to_string(size) + " bytes is too large for a configuration";
    // Each read takes up to 64 KiB into a stack buffer and appends it to text.
    char buffer[65536];
    while (cause.empty())
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is also enforced while reading, because the file may have grown since its size
        // was taken. Reading stops at end of file (n == 0).
        if (n < 0)
            cause = std::strerror(errno);
        else if (n == 0)
            break;
        else if (text.size() + size_t(n) > size_t(kMostFileBytes))
            cause = "the file grew too large for a configuration";
        else
            text.append(buffer, size_t(n));
    }
    // The descriptor is closed on every path that opened it, success or failure.
    close(fd);
    return cause;
}

} // namespace

LConfiguration::LConfiguration() : isOpen(false) {}

LConfiguration::~LConfiguration() = default;

// Returns 0 and replaces the record only when the file is read, parsed and checked without any
// refusal. Otherwise it returns -1, prints the cause, and leaves the record unchanged.
int LConfiguration::OpenJSON(const char* path)
{
    // A null path returns -1 without any message, because there is no path to name.
    if (path == nullptr)
        return -1;
    std::string content;
    const std::string unread = ReadWhole(path, content);
    if (!unread.empty())
    {
        Refuse(path, unread);
        return -1;
    }
    // The library's parser reads from a stream, so the text already read is wrapped in one.
    std::istringstream file(content);

    // The file is read into a copy, so that a refusal leaves this record as it was.
    std::unique_ptr<LConfiguration> read;
    Fields f;
    try
    {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        // A syntax error is reported before any copy is made, using the library's error text
        // folded to one line.
        if (!Json::parseFromStream(builder, file, &root, &errors))
        {
            Refuse(path, OneLine(errors));
            return -1;
        }
        // The copy starts from the current record, and every field the reads cover is then
        // overwritten.
        read.reset(new LConfiguration(*this));
        read->version = f.Text(root, "", "version");
        ReadPre(f, root, read->preSegmentation);
        const Json::Value& finals = f.Member(root, "", "final_segmentation");
        for (int b = 0; b < 2; ++b)
        {
            // Element refuses a "final_segmentation" list with fewer than two entries, since both
            // bands are required.
            const Json::Value& block = f.Element(finals, "final_segmentation", b);
            ReadFinal(f, block, "final_segmentation[" + std::to_string(b) + "]/",
                      read->finalSegmentation[b]);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Caught before the general handler, because bad_alloc also derives from std::exception.
        Refuse(path, "not enough memory");
        return -1;
    }
    catch (const std::exception& e)
    {
        // A refusal recorded before the exception is the root cause and is reported in its place.
        // Otherwise the library's message is given together with the key path held in `where`.
        if (!f.cause.empty())
            Refuse(path, f.cause);
        else
            Refuse(path, Quoted(f.where) + ": " + OneLine(e.what()));
        return -1;
    }

    // CheckRecord runs only on a record that read cleanly, so its counts already lie within their
    // rooms.
    const std::string cause = f.cause.empty() ? CheckRecord(*read) : f.cause;
    if (!cause.empty())
    {
        Refuse(path, cause);
        return -1;
    }
    // isOpen is set on the copy so that it arrives with the same assignment that replaces the
    // record.
    read->isOpen = true;
    *this = *read;
    return 0;
}

// Returns -1 when the path is null or building the text throws. Otherwise it returns the result of
// Commit.
int LConfiguration::SaveJSON(const char* path)
{
    if (path == nullptr)
        return -1;
    std::string text;
    try
    {
        // Exceptions from building the tree or the text are caught here and reported as one line.
        const Json::Value root = RecordTree(*this);
        Json::StreamWriterBuilder builder;
        // The builder's default settings are used, and a newline is added so that the file ends
        // with one.
        text = Json::writeString(builder, root) + "\n";
    }
    catch (const std::exception& e)
    {
        Refuse(path, OneLine(e.what()));
        return -1;
    }
    // A failed write leaves an earlier file of that name as it was.
    OCTLib::AtomicFileWriter file;
    // When Open fails, no bytes are written, and Commit's result still decides the return value.
    if (file.Open(path))
        file.Write(text.data(), text.size());
    return file.Commit();
}

// True only after a successful OpenJSON: the constructor sets it false, and OpenJSON sets it true
// just before replacing the record.
bool LConfiguration::GetOpen() { return isOpen; }
