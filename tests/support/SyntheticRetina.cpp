#include "tests/support/SyntheticRetina.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

constexpr int kLayers = SyntheticRetina::surfaceCount - 1;
constexpr double kPi = 3.14159265358979323846;

uint64_t SplitMix(uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

// About standard normal from one 64-bit hash: the sum of four 16-bit uniforms.
float Normal(uint64_t h)
{
    const float sum = float(h & 0xFFFF) + float((h >> 16) & 0xFFFF) + float((h >> 32) & 0xFFFF) +
                      float(h >> 48);
    return (sum / 65535.0f - 2.0f) * 1.7320508f;
}

// A uniform in [0, 1) from a hash, for the seeded shape parameters.
double Uniform(uint64_t seed, uint64_t which)
{
    return double(SplitMix(seed * 0x100000001B3ull + which) >> 11) / 9007199254740992.0;
}

// Layer thicknesses in mm away from the fovea (layer s lies between surface s
// and s + 1): RNFL, GCL, IPL, INL, OPL, ONL with HFL, ellipsoid zone, outer
// segments, interdigitation zone, gap, RPE.
const double kThickness[kLayers] = {0.040, 0.045, 0.038, 0.035, 0.028, 0.075,
                                    0.016, 0.022, 0.012, 0.008, 0.022};

// The default foveal pit (SyntheticRetinaParams): the inner layers thin and
// the ONL thickens with a Gaussian of sigma 0.3 mm around the pit's centre.
// The retina (ILM to RPE) is then about 217 um thick at the centre, 263 um
// over the central 1 mm and 322 um over the ring from 1 to 3 mm, close to
// normal maculae; the minimum at the centre is smooth and clear.

// Brightness of the regions 0 (vitreous) to 12 (choroid, before its fall-off).
const float kLevel[SyntheticRetina::surfaceCount + 1] = {
    1500, 22000, 9000, 16000, 6500, 14000, 5000, 26000, 9000, 20000, 12000, 30000, 13000};

// The realistic variant's brightness, from the means between and around the
// instrument's lines of three Heidelberg scans (normalised as the engine
// does): vitreous floor 6000 to 11000, nerve fibre layer 30000 to 50000,
// ganglion and plexiform layers 20000 to 30000, nuclear layers about 15000,
// ellipsoid zone and RPE 40000 to 50000, choroid 22000 to 34000 below the RPE
// fading to about 10000 within 0.15 mm.
const float kRealisticLevel[SyntheticRetina::surfaceCount + 1] = {
    7000, 38000, 23000, 29000, 15500, 24000, 14500, 44000, 21000, 40000, 28000, 48000, 27000};
// The same with the outer bands of real scans: the ellipsoid zone brightest,
// then the outer segments, and the interdigitation zone, gap and RPE of one
// band with little contrast inside.
const float kMergedOuterLevel[SyntheticRetina::surfaceCount + 1] = {
    7000, 38000, 23000, 29000, 15500, 24000, 14500, 50000, 33500, 40500, 36000, 41500, 27000};
constexpr float kRealisticChoroidFloor = 9000.0f;
constexpr float kRealisticChoroidFade = 0.10f; // mm
constexpr float kRealisticSpeckle = 0.2f;      // coefficient of variation, as measured
constexpr float kRealisticBackground = 400.0f;
// The log display: level 0 to 50000 onto 10 to 240, and the speckle of one
// frame, 5.6 dB (the standard deviation of the logarithm of an exponential
// intensity) at 5.3 levels per dB, as the cube scans of 2 um rows show it.
constexpr float kDisplayFloor = 10.0f, kDisplayGain = 230.0f / 50000.0f, kDisplaySpeckle = 30.0f;

// Mean over [from, to] (rows) of the ramp from l0 at s0 to l1 at s1, flat beyond.
float RampMean(float from, float to, float s0, float s1, float l0, float l1)
{
    if (!(to > from) || !(s1 > s0))
        return to > s0 ? l1 : l0;
    auto integral = [&](float t) { // of the ramp's share from s0 to t
        const float u = std::clamp(t, s0, s1);
        return 0.5f * (u - s0) * (u - s0) / (s1 - s0) + std::max(0.0f, t - s1);
    };
    return l0 + (l1 - l0) * (integral(to) - integral(from)) / (to - from);
}

// The logarithm of fully developed speckle of mean 0 and variance 1, from a
// hash: ln of an exponential variable (mean -0.5772, deviation 1.2825).
float LogSpeckle(uint64_t h)
{
    const double u = (double(h >> 11) + 0.5) / 9007199254740992.0;
    return float((std::log(-std::log(u)) + 0.5772157) / 1.2825498);
}

} // namespace

const ISURFACELABEL syntheticRetinaLabels[SyntheticRetina::surfaceCount] = {
    ISURFACELABEL_ILM,    ISURFACELABEL_RNFL_GCL, ISURFACELABEL_GCL_IPL, ISURFACELABEL_IPL_INL,
    ISURFACELABEL_INL_OPL, ISURFACELABEL_OPL_HFL, ISURFACELABEL_BMEIS,   ISURFACELABEL_IS_OSJ,
    ISURFACELABEL_IB_OPR, ISURFACELABEL_OB_OPR,   ISURFACELABEL_IB_RPE,  ISURFACELABEL_OB_RPE};

namespace
{

SyntheticRetinaParams Preset(const OCTLib::I3DPoint& size, const OCTLib::I3DPointf& voxelSize,
                             uint64_t seed)
{
    SyntheticRetinaParams p;
    p.size = size;
    p.voxelSize = voxelSize;
    p.seed = seed;
    return p;
}

} // namespace

SyntheticRetinaParams SyntheticRetinaParams::Small(uint64_t seed)
{
    const SyntheticRetinaParams defaults;
    return Preset(defaults.size, defaults.voxelSize, seed);
}

SyntheticRetinaParams SyntheticRetinaParams::Compact(uint64_t seed)
{
    return Preset({160, 192, 5}, {0.0234f, 0.0039f, 0.125f}, seed);
}

SyntheticRetinaParams SyntheticRetinaParams::CompactSpectralis(uint64_t seed)
{
    return Preset({192, 256, 17}, {0.01172f, 0.0039f, 0.125f}, seed);
}

SyntheticRetinaParams SyntheticRetinaParams::CompactCirrus(uint64_t seed)
{
    return Preset({120, 512, 40}, {0.03f, 0.00195f, 0.03f}, seed);
}

SyntheticRetinaParams SyntheticRetinaParams::Spectralis(uint64_t seed)
{
    return Preset({512, 496, 49}, {0.01172f, 0.0039f, 0.125f}, seed);
}

SyntheticRetinaParams SyntheticRetinaParams::Cirrus(uint64_t seed)
{
    return Preset({200, 1024, 200}, {0.03f, 0.00195f, 0.03f}, seed);
}

SyntheticRetinaParams SyntheticRetinaParams::Realistic(SyntheticRetinaParams preset)
{
    preset.realistic = true;
    return preset;
}

SyntheticRetinaParams SyntheticRetinaParams::RealisticGrainy(SyntheticRetinaParams preset)
{
    preset.realistic = true;
    preset.noise = 2.0f;
    preset.gclIplContrast = 0.75f;
    return preset;
}

SyntheticRetinaParams SyntheticRetinaParams::RealisticPit(SyntheticRetinaParams preset)
{
    preset.realistic = true;
    // One draw from shallow and wide to steep and deep: the deeper, the steeper.
    const double u = Uniform(preset.seed, 300);
    preset.pitSigma = 0.35 - 0.20 * u;
    preset.pitThinning = 0.85 + 0.13 * u;
    preset.pitOuterGain = 0.03 + 0.04 * Uniform(preset.seed, 301);
    return preset;
}

SyntheticRetinaParams SyntheticRetinaParams::MaculaBScan(uint64_t seed)
{
    SyntheticRetinaParams p = Realistic(Preset({512, 400, 1}, {0.01172f, 0.0039f, 0.125f}, seed));
    const double u = Uniform(seed, 400);
    p.pitSigma = 0.2 - 0.08 * u;
    p.pitThinning = 0.97 + 0.03 * u;
    p.pitOuterGain = 0.04 + 0.03 * Uniform(seed, 401);
    p.mergedOuterBands = true;
    p.elmContrast = 0.7f;
    p.largeVessels = 1 + int(Uniform(seed, 402) * 2.0);
    p.edgeDrop = 0.12 + 0.08 * Uniform(seed, 403);
    return p;
}

SyntheticRetinaParams SyntheticRetinaParams::MaculaBScanHenle(uint64_t seed)
{
    SyntheticRetinaParams p = MaculaBScan(seed);
    p.henleContrast = float(0.3 + 0.3 * Uniform(seed, 404));
    return p;
}

SyntheticRetinaParams SyntheticRetinaParams::MaculaBScanFloor(uint64_t seed)
{
    SyntheticRetinaParams p = MaculaBScan(seed);
    p.pitThinning = 0.78 + 0.1 * Uniform(seed, 400);
    return p;
}

SyntheticRetinaParams SyntheticRetinaParams::MaculaBScanVessel(uint64_t seed)
{
    SyntheticRetinaParams p = MaculaBScan(seed);
    p.embeddedVessels = true;
    return p;
}

SyntheticRetinaParams SyntheticRetinaParams::MaculaBScanGap(uint64_t seed)
{
    SyntheticRetinaParams p = MaculaBScan(seed);
    p.gapRise = 0.012 + 0.006 * Uniform(seed, 405);
    return p;
}

SyntheticRetinaParams SyntheticRetinaParams::DiscBScan(uint64_t seed)
{
    SyntheticRetinaParams p = Realistic(Preset({200, 1024, 1}, {0.03f, 0.00195f, 0.03f}, seed));
    p.foveaPit = false;
    p.elmContrast = 0.7f;
    p.largeVessels = 2 + int(Uniform(seed, 410) * 2.0);
    p.unaveraged = true;
    p.nerveFibreThickness = 0.10 + 0.08 * Uniform(seed, 411);
    p.logDisplay = true;
    return p;
}

std::unique_ptr<SyntheticRetina> MakeSyntheticRetina(const std::string& spec)
{
    const std::string prefix = "synthetic:";
    if (spec.rfind(prefix, 0) != 0)
        return nullptr;
    const size_t colon = spec.find(':', prefix.size());
    const std::string preset = spec.substr(
        prefix.size(), colon == std::string::npos ? std::string::npos : colon - prefix.size());
    const uint64_t seed =
        colon == std::string::npos ? 1 : std::strtoull(spec.c_str() + colon + 1, nullptr, 10);
    const std::string realistic = "realistic-", pit = "realistic-pit-", grainy = "realistic-grainy-";
    const bool isPit = preset.rfind(pit, 0) == 0;
    const bool isGrainy = preset.rfind(grainy, 0) == 0;
    const bool isRealistic = !isPit && !isGrainy && preset.rfind(realistic, 0) == 0;
    const std::string name = isPit         ? preset.substr(pit.size())
                             : isGrainy    ? preset.substr(grainy.size())
                             : isRealistic ? preset.substr(realistic.size())
                                           : preset;
    SyntheticRetinaParams p;
    if (preset == "macula-bscan")
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::MaculaBScan(seed));
    if (preset == "disc-bscan" || preset == "disc-bscan-linear")
    {
        p = SyntheticRetinaParams::DiscBScan(seed);
        p.logDisplay = preset == "disc-bscan";
        return std::make_unique<SyntheticRetina>(p);
    }
    if (preset == "macula-bscan-henle")
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::MaculaBScanHenle(seed));
    if (preset == "macula-bscan-floor")
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::MaculaBScanFloor(seed));
    if (preset == "macula-bscan-vessel")
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::MaculaBScanVessel(seed));
    if (preset == "macula-bscan-gap")
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::MaculaBScanGap(seed));
    if (name == "small")
        p = SyntheticRetinaParams::Small(seed);
    else if (name == "compact")
        p = SyntheticRetinaParams::Compact(seed);
    else if (name == "compact-spectralis")
        p = SyntheticRetinaParams::CompactSpectralis(seed);
    else if (name == "compact-cirrus")
        p = SyntheticRetinaParams::CompactCirrus(seed);
    else if (name == "spectralis")
        p = SyntheticRetinaParams::Spectralis(seed);
    else if (name == "cirrus")
        p = SyntheticRetinaParams::Cirrus(seed);
    else
        return nullptr;
    if (isPit)
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::RealisticPit(p));
    if (isGrainy)
        return std::make_unique<SyntheticRetina>(SyntheticRetinaParams::RealisticGrainy(p));
    return std::make_unique<SyntheticRetina>(isRealistic ? SyntheticRetinaParams::Realistic(p) : p);
}

SyntheticRetina::SyntheticRetina(const SyntheticRetinaParams& p)
    : params(p), fovea(), foveaCentre(), anatomyScale(1.0f), bottomDarkRows(0)
{
    const int X = std::max(p.size.x, 1), Y = std::max(p.size.y, 1), Z = std::max(p.size.z, 1);
    const double vx = p.voxelSize.x, vy = p.voxelSize.y, vz = p.voxelSize.z;
    const size_t columns = size_t(X) * size_t(Z);

    // Shape: pit slightly off the centre, tilt, curvature, seeded undulations.
    const double midX = (X - 1) * vx / 2, midZ = (Z - 1) * vz / 2;
    const double pitX = midX + std::min(0.15, midX / 4), pitZ = midZ - std::min(0.1, midZ / 4);
    foveaCentre = OCTLib::I3DPointf{float(pitX / vx), 0.0f, float(pitZ / vz)};
    fovea.x = std::clamp(int(std::lround(pitX / vx)), 0, X - 1);
    fovea.z = std::clamp(int(std::lround(pitZ / vz)), 0, Z - 1);
    double phase[kLayers + 1][2];
    for (int s = 0; s <= kLayers; ++s)
        for (int k = 0; k < 2; ++k)
            phase[s][k] = 2 * kPi * Uniform(p.seed, uint64_t(s * 2 + k));
    const double tiltX = 0.008 + 0.008 * Uniform(p.seed, 100);
    const double tiltZ = -0.004 - 0.006 * Uniform(p.seed, 101);
    // Realistic: stronger, seeded curvature and thickness variation, and the
    // nerve fibre layer thickening towards the side of x = 0 (the disc).
    const double curvature = p.realistic ? 0.010 + 0.010 * Uniform(p.seed, 102) : 0.004;
    const double variation = p.realistic ? 0.10 : 0.06;
    const double nerveFibreSide = p.realistic ? 0.13 + 0.04 * Uniform(p.seed, 103) : 0.0;

    struct Vessel
    {
        double x0, slope, width; // mm; mm per mm of z; mm
    };
    // Large vessels: their centre 0.06 to 0.14 of the B-scan's width apart
    // from the pit's centre (embedded ones 1.5 to 2.2 mm on the side of
    // x = 0), a lumen as high as 0.7 of its width, at most the nerve fibre
    // layer's thickness.
    std::vector<Vessel> large;
    for (int k = 0; k < p.largeVessels; ++k)
    {
        const double width = X * vx;
        const double side = k % 2 == 0 || p.embeddedVessels ? -1.0 : 1.0;
        const double x0 = p.embeddedVessels ? pitX - 1.5 - 0.7 * Uniform(p.seed, 420 + 2 * k)
                                            : pitX + side * width * (0.12 + 0.22 * Uniform(p.seed, 420 + 2 * k));
        large.push_back({std::clamp(x0, 0.1 * width, 0.9 * width), 0.0,
                         0.10 + 0.04 * Uniform(p.seed, 421 + 2 * k)});
        largeVesselX.push_back(float(large.back().x0 / vx));
        largeVesselWidth.push_back(float(large.back().width / vx));
    }
    // Embedded vessels only: the bow of the nerve fibre layer's lower
    // boundary per unit of lumen height, of the vessel's width either side
    // of it, and the shares of that bow the two boundaries below take.
    // Their lumen is as high as this share of the width (at most 0.6 of the
    // layer), and the layer's lower part round them (down from the notch,
    // thinning to none at the bow's reach) dimmed by kGreyBand.
    constexpr double kBowReach = 1.5, kBowShare[3] = {0.6, 0.35, 0.15}, kEmbeddedLumen = 0.4;
    constexpr float kGreyBand = 0.75f;

    // Depths in mm relative to the deepest surface, from OB_RPE upwards.
    std::vector<double> mm(columns * surfaceCount);
    double top = 1e30, bottom = -1e30;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const double px = x * vx, pz = z * vz;
            const double r2 = (px - pitX) * (px - pitX) + (pz - pitZ) * (pz - pitZ);
            const double e2 = (px - midX) * (px - midX) + (pz - midZ) * (pz - midZ);
            const double g = p.foveaPit ? std::exp(-r2 / (2 * p.pitSigma * p.pitSigma)) : 0.0;
            const double pit = 1.0 - p.pitThinning * g;
            const double near = g;
            double t[kLayers];
            for (int s = 0; s < kLayers; ++s)
                t[s] = kThickness[s];
            t[0] = (0.015 + 0.025 * (1 - std::exp(-r2 / (2 * 1.2 * 1.2)))) * pit;
            if (p.realistic)
            {
                // Thickening from the pit towards x = 0, in full from 3 mm on.
                const double nasal = std::min(3.0, std::max(0.0, pitX - px)) / 3.0;
                t[0] += nerveFibreSide * nasal * nasal;
            }
            if (p.nerveFibreThickness > 0.0)
            {
                // Beside the disc (the side of x = 0): the full thickness at
                // the disc's margin, falling to 0.45 of it over 4 mm, with a
                // bundle's undulation.
                const double away = std::min(1.0, px / 4.0);
                t[0] = p.nerveFibreThickness * (1.0 - 0.55 * away) *
                       (0.9 + 0.1 * std::sin(2 * kPi * px / 1.3 + phase[0][1]));
            }
            for (int s = 1; s <= 4; ++s)
                t[s] *= pit;
            t[5] += p.pitOuterGain * near;
            t[7] += 0.008 * near;
            // The realistic undulation fades into the pit, whose centre stays
            // its thinnest point.
            const double undulation = p.realistic ? variation * (1.0 - g) : variation;
            for (int s = 0; s < kLayers; ++s)
                t[s] *= 1.0 + undulation * std::sin(2 * kPi * px / (2.5 + 0.3 * s) + phase[s][0]) *
                                  std::cos(2 * kPi * pz / 3.1 + phase[s][1]);

            double* d = &mm[(size_t(z) * X + x) * surfaceCount];
            // The steep edge: the retina falls away over the last 0.5 mm.
            const double edge = std::max(0.0, px - (X - 1) * vx + 0.5) / 0.5;
            d[kLayers] = tiltX * (px - midX) + tiltZ * (pz - midZ) - curvature * e2 + p.edgeDrop * edge * edge +
                         0.006 * std::sin(2 * kPi * px / 4.3 + phase[kLayers][0]) *
                             std::sin(2 * kPi * pz / 3.7 + phase[kLayers][1]);
            for (int s = kLayers - 1; s >= 0; --s)
                d[s] = d[s + 1] - t[s];
            for (const Vessel& v : large)
            {
                const double u = (px - v.x0) / (kBowReach * v.width);
                if (!p.embeddedVessels || std::fabs(u) >= 1.0)
                    continue;
                const double lumen = std::min(kEmbeddedLumen * v.width, 0.6 * (d[1] - d[0]));
                // Each bowed boundary keeps 0.4 of the layer below it.
                for (int s = 3; s >= 1; --s)
                    d[s] = std::min(d[s] + kBowShare[s - 1] * lumen * (1.0 - u * u), d[s + 1] - 0.4 * t[s]);
            }
            top = std::min(top, d[0]);
            bottom = std::max(bottom, d[kLayers]);
        }

    // The Henle fibres' thickness per column, mm.
    std::vector<double> henle(p.henleContrast > 0.0f ? columns : 0);
    for (int z = 0; z < Z && !henle.empty(); ++z)
        for (int x = 0; x < X; ++x)
        {
            const double dx = x * vx - pitX, dz = z * vz - pitZ, r = std::sqrt(dx * dx + dz * dz);
            henle[size_t(z) * X + x] = 0.03 * std::exp(-(r - 0.3) * (r - 0.3) / (0.25 * 0.25));
        }

    // Dark rows, then the rows the retina may use: some vitreous above the
    // ILM and room for the choroid below the RPE.
    topDarkRows.resize(columns);
    for (size_t c = 0; c < columns; ++c)
        topDarkRows[c] = p.realistic ? 0 : 2 + int(SplitMix(p.seed ^ (c * 0x2545F4914F6CDD1Dull)) % 4);
    bottomDarkRows = p.realistic ? 0 : std::max(2, Y / 64);
    const double firstRow = 5 + std::max(2.0, 0.03 * Y);
    const double lastRow = Y - bottomDarkRows - std::max(4.0, 0.08 * Y);
    const double spanRows = (bottom - top) / vy;
    const double room = std::max(1.0, lastRow - firstRow);
    if (spanRows > room)
        anatomyScale = float(room / spanRows);
    const double usedRows = spanRows * anatomyScale;
    const double startRow = firstRow + std::max(0.0, (room - usedRows) * 0.45);

    exactDepths.resize(columns * surfaceCount);
    surfaces.resize(columns * surfaceCount);
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const size_t c = size_t(z) * X + x;
            for (int s = 0; s < surfaceCount; ++s)
            {
                const float row = float(startRow + (mm[c * surfaceCount + s] - top) / vy * anatomyScale);
                const size_t i = size_t(s) * columns + c;
                exactDepths[i] = row;
                surfaces[i].x = x;
                surfaces[i].y = int(std::lround(row));
                surfaces[i].z = z;
            }
        }
    fovea.y = Depth(0, fovea.x, fovea.z);

    // Samples: each row mixes the regions it overlaps, fades with depth, and
    // takes multiplicative speckle and additive background noise.
    oct.Create(OCTLib::I3DPoint{X, Y, Z}, IMANUFACTURER_NA, p.voxelSize, 2, ILATERALITY_NA,
               ISCANCENTERTYPE_MACULA);
    unsigned short* out = oct.Buffer();
    if (out == nullptr)
        return;
    // One unaveraged B-scan: speckle of three times the averaged one's.
    const float speckle = (p.realistic ? kRealisticSpeckle : 0.22f) * p.noise * (p.unaveraged ? 3.0f : 1.0f);
    const float background = (p.realistic ? kRealisticBackground : 900.0f) * p.noise;
    const float* table = !p.realistic ? kLevel : p.mergedOuterBands ? kMergedOuterLevel : kRealisticLevel;
    float levels[surfaceCount + 1];
    std::copy(table, table + surfaceCount + 1, levels);
    levels[3] = levels[2] + (levels[3] - levels[2]) * p.gclIplContrast;
    const float choroidFloor = p.realistic ? kRealisticChoroidFloor : 4000.0f;
    const float choroidFade = p.realistic ? kRealisticChoroidFade : 0.12f;
    const float nerveFibreFade = 0.45f; // mm: a thick nerve fibre layer darkens with depth

    // Realistic vessels: a few seeded vessels in the nerve fibre layer, each
    // running across the B-scans with a slope; a vessel is a little brighter
    // than its layer and darkens everything below the nerve fibre layer.
    std::vector<Vessel> vessels;
    if (p.realistic)
    {
        const int count = 3 + int(Uniform(p.seed, 200) * 4);
        const double width = X * vx;
        for (int k = 0; k < count; ++k)
            vessels.push_back({width * (0.08 + 0.84 * Uniform(p.seed, 201 + 3 * k)),
                               0.3 * (Uniform(p.seed, 202 + 3 * k) - 0.5),
                               0.025 + 0.035 * Uniform(p.seed, 203 + 3 * k)});
        for (const Vessel& v : vessels)
            vesselX.push_back(float(v.x0 / vx));
    }
    const float elmLevel = levels[6] * (1.0f + p.elmContrast);
    const float gapRise = float(p.gapRise / vy) * anatomyScale; // rows
    const float elmAbove = float(0.018 / vy) * anatomyScale, elmHalf = float(0.003 / vy) * anatomyScale;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const size_t c = size_t(z) * X + x;
            float b[surfaceCount];
            for (int s = 0; s < surfaceCount; ++s)
                b[s] = exactDepths[size_t(s) * columns + c];
            float shadow = 1.0f;
            for (const Vessel& v : vessels)
            {
                const double dx = (x * vx - (v.x0 + v.slope * z * vz)) / v.width;
                shadow *= float(1.0 - 0.6 * std::exp(-dx * dx));
            }
            // The large vessel here: half its chord (0 to 1), its rows.
            float chord = 0.0f, lumenTop = 0.0f, lumenBottom = 0.0f, greyTop = float(Y);
            for (const Vessel& v : large)
            {
                const double u = (x * vx - v.x0) / (kBowReach * v.width);
                if (p.embeddedVessels && std::fabs(u) < 1.0)
                {
                    const float rows = float((1.6 * kEmbeddedLumen * v.width) / vy) * anatomyScale + 3.0f;
                    greyTop = std::max(b[0] + 0.3f * (b[1] - b[0]), b[1] - rows * float(1.0 - u * u));
                }
                const double dx = (x * vx - v.x0) / (v.width / 2);
                if (std::fabs(dx) >= 1.0)
                    continue;
                chord = float(std::sqrt(1.0 - dx * dx));
                const float nfl = b[1] - b[0];
                const float height =
                    p.embeddedVessels ? std::min(nfl * 0.6f, float(kEmbeddedLumen * v.width / vy) * anatomyScale)
                                      : std::min(nfl * 0.9f, float(0.7 * v.width / vy) * anatomyScale);
                // Embedded: the lumen's bottom one row above the bowed boundary.
                const float above = p.embeddedVessels ? nfl - height - 1.0f : 0.5f * (nfl - height);
                lumenTop = b[0] + above + 0.5f * height * (1.0f - chord);
                lumenBottom = b[0] + above + 0.5f * height * (1.0f + chord);
            }
            if (chord > 0.0f)
                shadow *= 1.0f - 0.8f * std::min(1.0f, 2.0f * chord);
            int region = 0;
            for (int y = 0; y < Y; ++y)
            {
                const size_t index = (size_t(z) * Y + y) * X + x;
                if (y < topDarkRows[c] || y >= Y - bottomDarkRows)
                {
                    out[index] = 0;
                    continue;
                }
                const float lo = y - 0.5f, hi = y + 0.5f;
                while (region < surfaceCount && b[region] <= lo)
                    ++region;
                float level = 0.0f;
                float from = lo;
                for (int r = region; from < hi; ++r)
                {
                    const float to = r < surfaceCount ? std::min(hi, b[r]) : hi;
                    float l = levels[r];
                    if (gapRise > 0.0f && (r == 8 || r == 9))
                        l = RampMean(from, to, std::max(b[7], b[8] - gapRise / 3.0f),
                                     std::min(b[9], b[8] + 2.0f * gapRise / 3.0f), levels[8], levels[9]);
                    if (r == surfaceCount)
                        l = choroidFloor +
                            (l - choroidFloor) * std::exp(-(from - b[kLayers]) * float(vy) / choroidFade);
                    if (r == 1 && from >= greyTop)
                        l *= kGreyBand;
                    if (r == 1 && p.nerveFibreThickness > 0.0)
                        l *= std::exp(-(from - b[0]) * float(vy) / anatomyScale / nerveFibreFade);
                    if (r == 1 && shadow < 1.0f)
                        l *= 1.0f + 0.4f * (1.0f - shadow);
                    else if (r > 1)
                        l *= shadow;
                    level += l * (to - from);
                    from = to;
                }
                if (p.elmContrast > 0.0f)
                {
                    // The line sits in the outer nuclear layer, within the vessels' shadow.
                    const float centre = b[6] - elmAbove;
                    const float overlap = std::max(0.0f, std::min(hi, centre + elmHalf) - std::max(lo, centre - elmHalf));
                    level += (elmLevel - levels[6]) * shadow * std::min(overlap, 1.0f);
                }
                if (!henle.empty())
                {
                    // Full contrast in the band's upper half, fading to none at its lower edge.
                    const float rows = float(henle[c] / vy) * anatomyScale;
                    const float from = std::max(lo, b[5]), to = std::min(hi, b[5] + rows);
                    if (to > from)
                    {
                        const float fade = std::min(1.0f, 2.0f * (1.0f - (0.5f * (from + to) - b[5]) / rows));
                        level += (levels[5] - levels[6]) * p.henleContrast * fade * shadow * (to - from);
                    }
                }
                if (chord > 0.0f && p.embeddedVessels && hi > lumenTop - 2.5f && lo < lumenTop)
                    level *= 0.45f; // the notch over the upper wall
                else if (chord > 0.0f && !p.embeddedVessels && hi > lumenTop - 1.5f && lo < lumenBottom)
                    level = hi <= lumenTop ? levels[1] * 1.4f : levels[1] * 0.35f;
                level *= 1.0f - 0.35f * float(y) / float(Y);
                const uint64_t h = SplitMix(p.seed * 0xD1B54A32D192ED03ull + index);
                if (p.logDisplay)
                {
                    // A grain spans about three rows, as below.
                    const float grain = (0.5f * LogSpeckle(SplitMix(p.seed * 0xD1B54A32D192ED03ull + index - X)) +
                                         LogSpeckle(h) +
                                         0.5f * LogSpeckle(SplitMix(p.seed * 0xD1B54A32D192ED03ull + index + X))) /
                                        1.2247449f;
                    const float d = kDisplayFloor + kDisplayGain * level + kDisplaySpeckle * p.noise * grain;
                    out[index] = static_cast<unsigned short>(std::clamp(std::round(d), 0.0f, 255.0f));
                    continue;
                }
                float grain = Normal(h);
                if (p.unaveraged)
                {
                    // Rows of 2 um sample the speckle finer than the axial
                    // resolution: a grain spans about three rows.
                    const uint64_t up = SplitMix(p.seed * 0xD1B54A32D192ED03ull + index - X);
                    const uint64_t down = SplitMix(p.seed * 0xD1B54A32D192ED03ull + index + X);
                    grain = (0.5f * Normal(up) + grain + 0.5f * Normal(down)) / 1.2247449f;
                }
                float v = level * (1.0f + speckle * grain) + background * Normal(SplitMix(h));
                v = std::min(65535.0f, std::max(30.0f, v));
                if (p.unaveraged)
                    v = std::round(v / 257.0f) * 257.0f; // 8-bit samples
                out[index] = static_cast<unsigned short>(v);
            }
        }
}

int SyntheticRetina::Depth(int s, int x, int z) const
{
    return surfaces[(size_t(s) * params.size.z + z) * params.size.x + x].y;
}

float SyntheticRetina::ExactDepth(int s, int x, int z) const
{
    return exactDepths[(size_t(s) * params.size.z + z) * params.size.x + x];
}

int SyntheticRetina::Save(const char* path) const { return oct.Save(path); }

void SyntheticRetina::FillSurfaces(OCTLib::ISurfaces& set) const
{
    ISURFACENAME names[surfaceCount];
    std::string instances[surfaceCount];
    for (int s = 0; s < surfaceCount; ++s)
    {
        names[s] = static_cast<ISURFACENAME>(syntheticRetinaLabels[s]);
        instances[s] = "NA";
    }
    set.Create(params.size.x, params.size.z, surfaceCount, surfaces.data(), nullptr,
               syntheticRetinaLabels, names, instances, "4.0.0", "SyntheticRetina", "1.0.0", "NA",
               "NA", "NA", "NA", "Synthetic volume", "NA", "NA", "NA", false, oct.manufacturer,
               oct.size, oct.voxelSize, oct.laterality, oct.centerType);
}

uint64_t SyntheticRetina::Hash() const
{
    uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
        {
            h ^= (value >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    };
    const unsigned short* samples = oct.Buffer();
    const size_t count = samples ? size_t(oct.size.x) * oct.size.y * oct.size.z : 0;
    for (size_t i = 0; i < count; ++i)
        add(samples[i], 2);
    for (const OCTLib::I3DPoint& point : surfaces)
        add(uint32_t(point.y), 4);
    return h;
}
