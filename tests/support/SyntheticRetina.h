#ifndef TESTS_SUPPORT_SYNTHETICRETINA_H
#define TESTS_SUPPORT_SYNTHETICRETINA_H

// SyntheticRetina: a deterministic, seeded OCT volume of a macular scan for
// tests and benchmarks. The twelve retinal surfaces (global indices 0 ILM to
// 11 OB_RPE) bound layers of alternating brightness (even surfaces dark to
// bright, odd ones bright to dark), with a foveal pit, a tilt and curvature,
// speckle-like noise and dark (zero) rows at the top and bottom of every
// A-scan. The same parameters give the same samples on every run.
//
// The realistic variant looks like an instrument's scan: layer intensities
// and ratios as measured on real Heidelberg scans, speckle over the whole
// image with a noise floor in the vitreous (no dark rows), a nerve fibre
// layer that thickens towards one side, a bright choroid fading with depth,
// vessels whose shadows darken every layer below them, and more curvature
// and thickness variation.
//
//   SyntheticRetina retina(SyntheticRetinaParams::Small(7));
//   engine.CreateOrigOCT(retina.oct.size, retina.oct.Buffer(), ...);
//   retina.Depth(6, x, z);          // true depth (row) of BMEIS
//   retina.Save("retina.mhd");      // MetaImage, to open in the application

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "octlib/OCTTypes.h"

struct SyntheticRetinaParams
{
    OCTLib::I3DPoint size{64, 192, 8};
    OCTLib::I3DPointf voxelSize{0.09375f, 0.0039f, 0.75f}; // mm
    uint64_t seed = 1;
    float noise = 1.0f; // 0 gives clean layers; 1 the usual speckle
    bool foveaPit = true;
    bool realistic = false;
    // The pit: the sigma (mm) of its Gaussian profile, the share by which the
    // inner layers (RNFL to OPL) thin at its centre, and how much thicker
    // (mm) the outer nuclear layer with the Henle fibres is there.
    double pitSigma = 0.3;
    double pitThinning = 0.8;
    double pitOuterGain = 0.03;
    // Features of real scans, all off in the presets above: a faint external
    // limiting membrane line 0.018 mm above BMEIS (its brightness over the
    // outer nuclear layer's, 0.7: 70% brighter), large vessels in the nerve
    // fibre layer (a bright wall over a dark lumen, 0.1 to 0.14 mm wide, with
    // a deep shadow; the layer boundaries run on under them), the retina
    // dropping by edgeDrop mm over the last 0.5 mm of the side of the largest
    // x, the speckle of one unaveraged B-scan in 8-bit samples, and a nerve
    // fibre layer of that many mm across the B-scan (beside the disc; 0: the
    // macula's).
    // The ellipsoid zone as the brightest band, the interdigitation zone,
    // the gap and the RPE merged into one band of little inner contrast,
    // as on real scans of 3.9 um rows (realistic variant only).
    bool mergedOuterBands = false;
    // The rise out of the outer segments' dark gap into the interdigitation
    // zone spread over this many mm (real scans 0.012 to 0.018), as a ramp
    // whose lower two thirds lie below IB_OPR: the true IB_OPR is the rise's
    // foot, where graders of the gap's lower edge draw it. 0: a step.
    double gapRise = 0.0;
    float elmContrast = 0.0f;
    int largeVessels = 0;
    // Large vessels as a thick nerve fibre layer shows them: sunk into its
    // lower part on the side of x = 0, 1.5 to 2.2 mm from the pit, the
    // layer's lower boundary (and less so the two below it) bowed down round
    // the vessel, a lumen as bright as the layer under a dark notch over its
    // upper wall, and the same deep shadow.
    bool embeddedVessels = false;
    double edgeDrop = 0.0;
    bool unaveraged = false;
    double nerveFibreThickness = 0.0;
    // The Henle fibres round the pit: a band at the top of the outer nuclear
    // layer, directly under the outer plexiform layer, of up to 0.03 mm
    // (thickest 0.3 mm from the centre, gone by about 0.8 mm), whose
    // brightness over the outer nuclear layer's is this share of the outer
    // plexiform layer's over it in its upper half, fading to none at its
    // lower edge (real pits 0.25 to 0.55); OPL-HFL stays on the outer
    // plexiform layer's own lower edge. 0: none.
    float henleContrast = 0.0f;
    // The instrument's 8-bit log display (0 to 255, as a cube scan's file
    // holds it) instead of linear samples: the layers' brightness mapped
    // linearly to display levels, the speckle of one frame (the logarithm of
    // an exponential intensity) added on that scale.
    bool logDisplay = false;
    // The share of the step from the ganglion cell layer's brightness to the
    // inner plexiform layer's that is kept (1: the usual levels).
    float gclIplContrast = 1.0f;

    // A fast volume: 64 x 192 x 8 over 6 x 0.75 x 6 mm.
    static SyntheticRetinaParams Small(uint64_t seed = 1);
    // A fast volume of real voxel sizes around the fovea, for accuracy
    // tests: 160 x 192 x 5 over 3.75 x 0.75 x 0.63 mm.
    static SyntheticRetinaParams Compact(uint64_t seed = 1);
    // Fast volumes around the fovea on the voxel sizes of the two real-size
    // presets: 192 x 256 x 17 over 2.25 x 1 x 2 mm (Spectralis) and
    // 120 x 512 x 40 over 3.6 x 1 x 1.2 mm (Cirrus: 2 um rows, 30 um between
    // A-scans and B-scans).
    static SyntheticRetinaParams CompactSpectralis(uint64_t seed = 1);
    static SyntheticRetinaParams CompactCirrus(uint64_t seed = 1);
    // 512 x 496 x 49 over 6 x 1.93 x 6 mm (the usual B-scan volume).
    static SyntheticRetinaParams Spectralis(uint64_t seed = 1);
    // 200 x 1024 x 200 over 6 x 2 x 6 mm (the usual cube scan).
    static SyntheticRetinaParams Cirrus(uint64_t seed = 1);
    // The same grid and voxel size as the realistic variant.
    static SyntheticRetinaParams Realistic(SyntheticRetinaParams preset);
    // The realistic variant as other generators make it: twice the speckle
    // and background noise, and a GCL-IPL step of 0.75 of the usual.
    static SyntheticRetinaParams RealisticGrainy(SyntheticRetinaParams preset);
    // The realistic variant with a real fovea's pit, drawn from the seed
    // between shallow and wide (sigma 0.35 mm, inner layers thinned by 85%)
    // and steep and deep (sigma 0.15 mm, inner layers a few um thin at the
    // floor), the outer nuclear layer rising towards the floor as the inner
    // layers give way.
    static SyntheticRetinaParams RealisticPit(SyntheticRetinaParams preset);
    // One 512 x 400 B-scan of a real macula on the 3.9 um grid (6 x 1.56 mm):
    // the realistic variant with merged outer bands, the external limiting membrane line, one or
    // two large vessels, a steep edge and a deep, narrow pit (sigma 0.12 to
    // 0.2 mm) whose inner layers vanish at the floor.
    static SyntheticRetinaParams MaculaBScan(uint64_t seed = 1);
    // The same with the Henle fibres round the pit (contrast 0.3 to 0.6).
    static SyntheticRetinaParams MaculaBScanHenle(uint64_t seed = 1);
    // The same pit with a real pit's floor: the inner layers keep 0.12 to
    // 0.22 of their thickness at the centre (ILM to OPL-HFL 5 to 9 rows, the
    // outer plexiform layer 1 to 2; graders draw 4 to 11 and 0 to 6).
    static SyntheticRetinaParams MaculaBScanFloor(uint64_t seed = 1);
    // The same B-scan with one or two large vessels embedded in a thick
    // nerve fibre layer.
    static SyntheticRetinaParams MaculaBScanVessel(uint64_t seed = 1);
    // The same with the slow rise out of the dark gap above the RPE band
    // (gapRise 0.012 to 0.018 mm).
    static SyntheticRetinaParams MaculaBScanGap(uint64_t seed = 1);
    // One noisy 200 x 1024 B-scan beside the optic disc on the 2 um grid
    // (6 x 2 mm): unaveraged speckle, 8-bit samples, no pit, a nerve fibre
    // layer 0.1 to 0.18 mm thick and two or three large vessels, in the
    // instrument's log display (or, logDisplay false, linear samples).
    static SyntheticRetinaParams DiscBScan(uint64_t seed = 1);
};

class SyntheticRetina
{
public:
    static constexpr int surfaceCount = 12;

    explicit SyntheticRetina(const SyntheticRetinaParams& params);
    SyntheticRetina(const SyntheticRetina&) = delete;
    SyntheticRetina& operator=(const SyntheticRetina&) = delete;

    // True depth (row) of global surface s at column (x, z); nondecreasing in s.
    int Depth(int s, int x, int z) const;
    // The same before rounding, in rows.
    float ExactDepth(int s, int x, int z) const;

    // The volume as MetaImage (".mhd" or ".mha"); the status of IOCT::Save.
    int Save(const char* path) const;

    // The twelve true surfaces as a surface set of the volume's grid
    // (labels and names of the retinal surface table).
    void FillSurfaces(OCTLib::ISurfaces& set) const;

    // FNV-1a over the samples and the true depths.
    uint64_t Hash() const;

    SyntheticRetinaParams params;
    OCTLib::IOCT oct;               // 16-bit samples, bytesPerVoxel 2
    std::vector<OCTLib::I3DPoint> surfaces; // [s][z][x], as the engine's surface sets
    std::vector<float> exactDepths;         // the same, unrounded
    OCTLib::I3DPoint fovea;                 // column of the pit's centre (y: ILM depth)
    OCTLib::I3DPointf foveaCentre;          // the pit's centre in columns (x, z; y 0)
    float anatomyScale;                     // < 1 when the layers were squeezed to fit
    std::vector<int> topDarkRows;           // per column: rows of value 0 at the top
    int bottomDarkRows;
    std::vector<float> vesselX;             // realistic: vessel centres at z = 0 (columns)
    std::vector<float> largeVesselX, largeVesselWidth; // large vessels' centres and widths (columns)
};

// Table indices of the twelve surfaces, by global index.
extern const ISURFACELABEL syntheticRetinaLabels[SyntheticRetina::surfaceCount];

// The retina of "synthetic:<preset>[:seed]", preset small, compact,
// compact-spectralis, compact-cirrus, spectralis or cirrus (seed 1
// when absent; "realistic-" before the preset's name for the realistic
// variant, "realistic-pit-" for the one with a real fovea's pit,
// "realistic-grainy-" for the noisier one of fainter GCL-IPL), for the
// benchmarks' command lines; "macula-bscan" and "disc-bscan" for the two
// B-scans of real scans' features ("macula-bscan-henle" the first with the
// Henle fibres, "macula-bscan-floor" with a real pit's floor,
// "macula-bscan-vessel" with vessels embedded in a thick nerve fibre layer,
// "macula-bscan-gap" with the slow rise out of the dark gap,
// "disc-bscan-linear" the latter in linear samples); null for
// any other text.
std::unique_ptr<SyntheticRetina> MakeSyntheticRetina(const std::string& spec);

#endif
