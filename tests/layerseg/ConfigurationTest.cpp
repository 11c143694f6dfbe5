/*
 * Checks how LConfiguration reads, refuses and saves JSON configuration files. The ConfigFiles
 * fixture gives each test an empty folder; most cases start from BaseTree, a small tree that opens
 * with status 0, apply one mutation, write the tree with Write and Text, and call OpenJSON.
 * RecordText turns a whole record into text, so one string comparison can show that a refused open
 * or a save and reopen left each field as it was. The tests cover the fields read, the lenient
 * reading rules, quirks of the JSON reader, special files refused at once, each refusal cause with
 * its one-line message, and saving, including a save that fails part of the way.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include "layerseg/LConfiguration.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/XMLFileFixture.h"

namespace
{

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
class ConfigFiles : public ::testing::Test
{
protected:
    // The folder name joins the process id and the test name, so two test binaries running at
    // once, or two tests of one run, never share a folder; removing it first clears anything left
    // by an earlier run that had the same id and name.
    void SetUp() override
    {
        // During SetUp the current test's info is set, and name() is the test name alone, without
        // the fixture name.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() /
                 ("lamivex_config_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // Removes the folder with every file a case wrote, including the sparse 64 MiB file and the
    // directory made by the special-file test.
    void TearDown() override { fs::remove_all(folder); }

    // Binary mode keeps the text byte for byte. The temporary stream is flushed and closed at the
    // end of its statement, so the file is complete before the path is returned. Writing the same
    // name again overwrites it, which lets a loop reuse one file name for every case.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path folder;
};

// Serializes with the builder's default settings; only the parsed content matters to OpenJSON, not
// the layout.
std::string Text(const Json::Value& tree)
{
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, tree);
}

// Every key a surface entry can carry, so the same entry serves the pre block and the bands. The
// minimum separation grows with the index, for example 0.004 * 11 = 0.044 for surface 11; the
// maximum of 0.3 stays above it for each index used here.
Json::Value Surface(int index, const char* transition)
{
    Json::Value s;
    s["index"] = index;
    s["ratio_alpha"] = 0.5;
    s["voi"]["top_surface_index"] = 0;
    s["voi"]["top_margin"] = -0.01;
    s["voi"]["bottom_surface_index"] = 11;
    s["voi"]["bottom_margin"] = 0.02;
    s["cost"]["gaussian_sigma_x"] = 0.03;
    s["cost"]["gaussian_sigma_y"] = 0.008;
    s["cost"]["gaussian_sigma_z"] = 0.06;
    s["cost"]["voxel_transition"] = transition;
    s["constraint"]["smoothness_ratio_x_to_y"] = 0.5;
    s["constraint"]["smoothness_ratio_z_to_y"] = 0.25;
    s["constraint"]["minimum_surface_separation"] = 0.004 * index;
    s["constraint"]["maximum_surface_separation"] = 0.3;
    s["local_constraint"]["smoothness_ratio_x_to_y"] = 0.2;
    s["local_constraint"]["smoothness_ratio_z_to_y"] = 0.1;
    s["local_constraint"]["minimum_surface_separation"] = 0.0;
    s["local_constraint"]["maximum_surface_separation"] = 0.5;
    s["smoothing"]["gaussian_sigma_x"] = 0.05;
    return s;
}

// The mean is 1000 * (index + 1), so region 2 reads 3000, the value UsableFileFillsEveryField
// expects.
Json::Value Region(int index, const char* regionClass)
{
    Json::Value r;
    r["index"] = index;
    r["class"] = regionClass;
    r["mean_voxel_intensity"] = 1000.0 * (index + 1);
    r["sd_voxel_intensity"] = 250.0;
    return r;
}

// A small usable configuration: pre surfaces 0 and 11, band 2 with regions,
// band 3 on surfaces only.
Json::Value BaseTree()
{
    Json::Value root;
    root["version"] = "1.0";
    Json::Value& pre = root["pre_segmentation"];
    pre["cost_type"] = "on-surface";
    pre["downsampled_oct_voxel_size_y"] = 0.008;
    pre["graph_downsampling_factor_x"] = 2;
    pre["graph_downsampling_factor_z"] = 1;
    pre["local_mask_radius"] = 0.6;
    pre["nudge"]["margin_x"] = 0.1;
    pre["nudge"]["margin_y"] = 0.02;
    pre["nudge"]["margin_z"] = 0.2;
    pre["nudge"]["depth"] = 1.0;
    pre["nudge"]["depth_ratio"] = 0.9;
    // The count must agree with the list: a larger count than entries, or a count above 4 or below
    // 1, is refused.
    pre["surface_num"] = 2;
    pre["surface"].append(Surface(0, "dark_to_bright"));
    // The pre list must include surface 11 and list indices from top to bottom, so 0 then 11 is
    // the smallest list that opens.
    pre["surface"].append(Surface(11, "bright_to_dark"));

    Json::Value band2;
    // A cost type with regions needs one region more than surfaces: two surfaces here and three
    // regions below.
    band2["cost_type"] = "on-surface_in-region";
    // The band's bounds 0 and 6 lie in the 0 to 12 range allowed for oct indices; its surfaces
    // must lie in 0 to 5.
    band2["oct"]["top_surface_index"] = 0;
    band2["oct"]["top_margin"] = -5;
    band2["oct"]["bottom_surface_index"] = 6;
    band2["oct"]["bottom_margin"] = 5;
    band2["graph_downsampling_factor_x"] = 1;
    band2["graph_downsampling_factor_z"] = 1;
    band2["local_mask_radius"] = 0.7;
    band2["nudge_fovea"]["margin_x"] = 0.3;
    band2["nudge_fovea"]["margin_y"] = 0.05;
    band2["nudge_fovea"]["margin_z"] = 0.3;
    band2["nudge_fovea"]["depth"] = 0.8;
    band2["nudge_fovea"]["depth_ratio"] = 0.7;
    band2["nudge_fovea"]["pos_y"] = 0.04;
    band2["nudge_fovea"]["use"] = true;
    // Copies the pre block's nudge values into the band.
    band2["nudge"] = pre["nudge"];
    band2["surface_num"] = 2;
    band2["surface"].append(Surface(0, "dark_to_bright"));
    band2["surface"].append(Surface(1, "bright_to_dark"));
    band2["region_num"] = 3;
    band2["region"].append(Region(0, "dark"));
    band2["region"].append(Region(1, "bright"));
    band2["region"].append(Region(2, "medium"));

    // Band 3 starts as a copy of band 2, so it keeps band 2's three region entries; with
    // region_num 0 and an on-surface cost, they are not read.
    Json::Value band3 = band2;
    band3["cost_type"] = "on-surface";
    band3["oct"]["top_surface_index"] = 6;
    band3["oct"]["bottom_surface_index"] = 11;
    band3["nudge_fovea"]["use"] = false;
    // Band 3 surfaces must lie in 6 to 11; 6 and 11 keep the order from top to bottom.
    band3["surface"][0]["index"] = 6;
    band3["surface"][1]["index"] = 11;
    band3["region_num"] = 0;

    root["final_segmentation"].append(band2);
    root["final_segmentation"].append(band3);
    return root;
}

// One line per surface in a fixed field order, so two records compare field by field through their
// text.
void Put(std::ostream& out, const LSurfaceParams& s)
{
    out << s.index << ' ' << s.ratioAlpha << ' ' << s.voiTopSurfaceIndex << ' ' << s.voiTopMargin
        << ' ' << s.voiBottomSurfaceIndex << ' ' << s.voiBottomMargin << ' ' << s.gaussianSigmaX
        << ' ' << s.gaussianSigmaY << ' ' << s.gaussianSigmaZ << ' ' << s.voxelTransition << ' '
        << s.smoothnessRatioXToY << ' ' << s.smoothnessRatioZToY << ' ' << s.minSurfaceSeparation
        << ' ' << s.maxSurfaceSeparation << ' ' << s.localSmoothnessRatioXToY << ' '
        << s.localSmoothnessRatioZToY << ' ' << s.localMinSurfaceSeparation << ' '
        << s.localMaxSurfaceSeparation << ' ' << s.smoothingSigmaX << '\n';
}

// Every field of the record, entries beyond the counts included.
std::string RecordText(const LConfiguration& c)
{
    // Nine significant digits tell any two floats apart, so a value that changed only in its last
    // bits still changes the text.
    std::ostringstream out;
    out.precision(9);
    // isOpen is part of the text, so a refused open that cleared the open state would also show.
    out << c.isOpen << " [" << c.version << "]\n";
    const LPreSegParams& p = c.preSegmentation;
    out << p.costType << ' ' << p.downsampledOctVoxelSizeY << ' ' << p.graphDownsamplingFactorX
        << ' ' << p.graphDownsamplingFactorZ << ' ' << p.localMaskRadius << ' ' << p.nudgeMarginX
        << ' ' << p.nudgeMarginY << ' ' << p.nudgeMarginZ << ' ' << p.nudgeDepth << ' '
        << p.nudgeDepthRatio << ' ' << p.surfaceNum << '\n';
    // Walks the whole array rather than surfaceNum entries, so slots past the count are compared
    // too.
    for (const LSurfaceParams& s : p.surfaces)
        Put(out, s);
    for (const LFinalSegParams& f : c.finalSegmentation)
    {
        out << f.costType << ' ' << f.octTopSurfaceIndex << ' ' << f.octTopMargin << ' '
            << f.octBottomSurfaceIndex << ' ' << f.octBottomMargin << ' '
            << f.graphDownsamplingFactorX << ' ' << f.graphDownsamplingFactorZ << ' '
            << f.localMaskRadius << ' ' << f.foveaMarginX << ' ' << f.foveaMarginY << ' '
            << f.foveaMarginZ << ' ' << f.foveaDepth << ' ' << f.foveaDepthRatio << ' '
            << f.foveaPosY << ' ' << f.foveaUse << ' ' << f.nudgeMarginX << ' ' << f.nudgeMarginY
            << ' ' << f.nudgeMarginZ << ' ' << f.nudgeDepth << ' ' << f.nudgeDepthRatio << ' '
            << f.surfaceNum << ' ' << f.regionNum << '\n';
        // Again the whole array and the whole region array, whatever surfaceNum and regionNum say.
        for (const LSurfaceParams& s : f.surfaces)
            Put(out, s);
        for (const LRegionParams& r : f.regions)
            out << r.index << ' ' << r.regionClass << ' ' << r.meanVoxelIntensity << ' '
                << r.sdVoxelIntensity << '\n';
    }
    return out.str();
}

using Mutation = std::function<void(Json::Value&)>;

// One refusal: a mutation of BaseTree and a piece of text its diagnostic line must contain.
struct RefusalCase
{
    const char* name;
    Mutation mutate;
    const char* cause; // part of the diagnostic line
};

// Return references into the tree, so a mutation edits it in place; indexing a missing key on a
// non-const value adds it.
Json::Value& Pre(Json::Value& root) { return root["pre_segmentation"]; }
Json::Value& Band(Json::Value& root, int b) { return root["final_segmentation"][b]; }

} // namespace

TEST_F(ConfigFiles, UsableFileFillsEveryField)
{
    LConfiguration c;
    // A record that never opened a file reports not open.
    EXPECT_FALSE(c.GetOpen());
    // ASSERT stops here if the base tree itself is refused, since every check below depends on it.
    ASSERT_EQ(c.OpenJSON(Write("base.json", Text(BaseTree())).c_str()), 0);
    EXPECT_TRUE(c.GetOpen());
    EXPECT_EQ(c.version, "1.0");
    const LPreSegParams& pre = c.preSegmentation;
    EXPECT_EQ(pre.costType, LCOSTTYPE_ON_SURFACE);
    EXPECT_FLOAT_EQ(pre.downsampledOctVoxelSizeY, 0.008f);
    EXPECT_EQ(pre.graphDownsamplingFactorX, 2);
    EXPECT_FLOAT_EQ(pre.nudgeDepthRatio, 0.9f);
    ASSERT_EQ(pre.surfaceNum, 2);
    EXPECT_EQ(pre.surfaces[1].index, 11);
    EXPECT_EQ(pre.surfaces[1].voxelTransition, LVOXELTRANSITION_BRIGHT_TO_DARK);
    EXPECT_FLOAT_EQ(pre.surfaces[1].smoothingSigmaX, 0.05f);
    EXPECT_FLOAT_EQ(pre.surfaces[1].localMaxSurfaceSeparation, 0.5f);
    // The pre block does not read "ratio_alpha" and "voi".
    EXPECT_EQ(pre.surfaces[1].ratioAlpha, 0.0f);
    EXPECT_EQ(pre.surfaces[1].voiBottomSurfaceIndex, 0);

    const LFinalSegParams& band2 = c.finalSegmentation[0];
    EXPECT_EQ(band2.costType, LCOSTTYPE_ON_SURFACE_IN_REGION);
    // The oct margins are integers, read as -5 and not as a length in mm.
    EXPECT_EQ(band2.octTopMargin, -5);
    EXPECT_EQ(band2.octBottomSurfaceIndex, 6);
    EXPECT_TRUE(band2.foveaUse);
    EXPECT_FLOAT_EQ(band2.foveaPosY, 0.04f);
    EXPECT_FLOAT_EQ(band2.surfaces[0].ratioAlpha, 0.5f);
    // Band surfaces read the voi block, unlike pre surfaces.
    EXPECT_EQ(band2.surfaces[0].voiBottomSurfaceIndex, 11);
    EXPECT_FLOAT_EQ(band2.surfaces[0].voiTopMargin, -0.01f);
    ASSERT_EQ(band2.regionNum, 3);
    EXPECT_EQ(band2.regions[1].regionClass, LREGIONCLASS_BRIGHT);
    EXPECT_EQ(band2.regions[2].regionClass, LREGIONCLASS_MEDIUM);
    // 1000 * (2 + 1) from Region(2, ...).
    EXPECT_FLOAT_EQ(band2.regions[2].meanVoxelIntensity, 3000.0f);
    EXPECT_FALSE(c.finalSegmentation[1].foveaUse);
    // Band 3's second surface took index 11 from the edit in BaseTree.
    EXPECT_EQ(c.finalSegmentation[1].surfaces[1].index, 11);
}

TEST_F(ConfigFiles, ReadingRulesOfTheFormat)
{
    struct Case
    {
        const char* name;
        Mutation mutate;
        std::function<void(const LConfiguration&)> check;
    };
    // Each case must still open with status 0. The readings shown: cost type texts match only in
    // their exact letter case, and an unmatched text, or a number read as its text, gives 0; real
    // numbers are truncated toward zero, so 1.9 gives 1 and -5.7 gives -5; a negative region count
    // passes on an on-surface band; and a boolean read as a number gives 1.
    const std::vector<Case> cases = {
        {"cost type in other letter case reads 0",
         [](Json::Value& r) { Band(r, 1)["cost_type"] = "On-Surface"; },
         [](const LConfiguration& c) { EXPECT_EQ(c.finalSegmentation[1].costType, 0); }},
        {"unknown transition reads 0",
         [](Json::Value& r) { Pre(r)["surface"][0]["cost"]["voxel_transition"] = "up"; },
         [](const LConfiguration& c) { EXPECT_EQ(c.preSegmentation.surfaces[0].voxelTransition, 0); }},
        {"a number where a text is read reads as its text",
         [](Json::Value& r) { Pre(r)["cost_type"] = 1; },
         [](const LConfiguration& c) { EXPECT_EQ(c.preSegmentation.costType, 0); }},
        {"surface count is truncated",
         [](Json::Value& r) { Band(r, 1)["surface_num"] = 1.9; },
         [](const LConfiguration& c) { EXPECT_EQ(c.finalSegmentation[1].surfaceNum, 1); }},
        {"entries beyond the count are not read",
         [](Json::Value& r) {
             // With a count of 1, only entry 0 is read. It takes index 11 because the pre list
             // must still include surface 11.
             Pre(r)["surface_num"] = 1;
             Pre(r)["surface"][0]["index"] = 11;
             // Index 99 would be refused if read, so the slot staying 0 shows that entries past
             // the count are skipped.
             Pre(r)["surface"][1]["index"] = 99;
         },
         [](const LConfiguration& c) {
             EXPECT_EQ(c.preSegmentation.surfaceNum, 1);
             EXPECT_EQ(c.preSegmentation.surfaces[1].index, 0);
         }},
        {"a third final block is ignored",
         [](Json::Value& r) {
             // The third block carries a surface count of 99, which would be refused as above 6 if
             // the reader looked at it.
             Json::Value extra = Band(r, 1);
             extra["surface_num"] = 99;
             r["final_segmentation"].append(extra);
         },
         [](const LConfiguration& c) { EXPECT_EQ(c.finalSegmentation[1].surfaceNum, 2); }},
        {"an integer field takes a real value truncated",
         [](Json::Value& r) { Band(r, 0)["oct"]["top_margin"] = -5.7; },
         [](const LConfiguration& c) { EXPECT_EQ(c.finalSegmentation[0].octTopMargin, -5); }},
        {"unknown keys are ignored",
         [](Json::Value& r) { Pre(r)["colour"]["of"] = "the sky"; },
         [](const LConfiguration& c) { EXPECT_EQ(c.preSegmentation.surfaceNum, 2); }},
        {"negative region count reads none for surface costs",
         [](Json::Value& r) { Band(r, 1)["region_num"] = -3; },
         [](const LConfiguration& c) { EXPECT_EQ(c.finalSegmentation[1].regionNum, -3); }},
        {"zero sigmas, radii and separations pass",
         [](Json::Value& r) {
             // Zero is the lower bound of the mask radius, the sigma and the separation ranges,
             // and it passes.
             Pre(r)["local_mask_radius"] = 0;
             Pre(r)["surface"][1]["cost"]["gaussian_sigma_y"] = 0;
             Pre(r)["surface"][1]["constraint"]["maximum_surface_separation"] = 0;
         },
         [](const LConfiguration& c) { EXPECT_EQ(c.preSegmentation.localMaskRadius, 0.0f); }},
        {"values at their bounds pass",
         [](Json::Value& r) {
             // Each value sits exactly on a bound named in the refusal messages: 10 mm for the
             // mask radius, 1 mm for the voxel size, 5 mm for sigmas, -10 mm for separations and
             // margins, and 0 and 1 for ratio_alpha. So each bound is inclusive.
             Pre(r)["local_mask_radius"] = 10;
             Pre(r)["downsampled_oct_voxel_size_y"] = 1;
             Pre(r)["surface"][1]["cost"]["gaussian_sigma_x"] = 5;
             Pre(r)["surface"][1]["smoothing"]["gaussian_sigma_x"] = 5;
             Pre(r)["surface"][1]["constraint"]["minimum_surface_separation"] = -10;
             Band(r, 1)["surface"][1]["local_constraint"]["maximum_surface_separation"] = 10;
             Band(r, 0)["nudge_fovea"]["margin_z"] = -10;
             Band(r, 0)["surface"][0]["voi"]["top_margin"] = -10;
             Band(r, 0)["surface"][0]["ratio_alpha"] = 0;
             Band(r, 0)["surface"][1]["ratio_alpha"] = 1;
         },
         [](const LConfiguration& c) {
             EXPECT_EQ(c.preSegmentation.surfaces[1].gaussianSigmaX, 5.0f);
             EXPECT_EQ(c.preSegmentation.surfaces[1].minSurfaceSeparation, -10.0f);
         }},
        {"a boolean where a number is read is 1",
         [](Json::Value& r) { Pre(r)["local_mask_radius"] = true; },
         [](const LConfiguration& c) { EXPECT_EQ(c.preSegmentation.localMaskRadius, 1.0f); }},
    };
    // Each case starts from a fresh BaseTree, so mutations never pile up across cases.
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        Json::Value tree = BaseTree();
        row.mutate(tree);
        LConfiguration c;
        // ASSERT inside the loop ends the whole test at the first refused case; the trace names
        // that case.
        ASSERT_EQ(c.OpenJSON(Write("case.json", Text(tree)).c_str()), 0);
        row.check(c);
    }
}

TEST_F(ConfigFiles, ReaderQuirksOfTheJsonLibrary)
{
    // A base text that opens; the cases splice small edits into it.
    std::string base = Text(BaseTree());
    // Positions of the root object's first and last braces, used to insert text just inside the
    // root.
    const size_t open = base.find('{');
    const size_t close = base.rfind('}');
    struct Case
    {
        const char* name;
        std::string text;
        int status;
    };
    // Comments, a trailing comma, text after the root, a leading byte order mark and duplicate
    // keys are accepted; single quotes, empty or blank files, an unterminated object, NaN and
    // nesting 5000 deep are refused.
    const std::vector<Case> cases = {
        {"line comment", "// a note\n" + base, 0},
        {"block comment inside", base.substr(0, open + 1) + "/* note */" + base.substr(open + 1), 0},
        {"trailing comma in the root object", base.substr(0, close) + ",}", 0},
        {"text after the root object", base + " trailing words", 0},
        {"byte order mark", "\xEF\xBB\xBF" + base, 0},
        {"duplicate key: the last wins",
         base.substr(0, close) + ",\"version\": \"2.0\"}", 0},
        {"single quotes", base.substr(0, close) + ",'x': 1}", -1},
        {"empty file", "", -1},
        {"only whitespace", " \n\t ", -1},
        {"unterminated object", base.substr(0, close), -1},
        {"NaN literal", base.substr(0, close) + ",\"x\": NaN}", -1},
        {"nesting beyond the reader's limit", std::string(5000, '[') + std::string(5000, ']'), -1},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LConfiguration c;
        // The diagnostic goes to standard error, captured for each case.
        testing::internal::CaptureStderr();
        const int status = c.OpenJSON(Write("quirk.json", row.text).c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, row.status);
        // The open state follows the status: open only after status 0.
        EXPECT_EQ(c.GetOpen(), row.status == 0);
        if (row.status != 0)
        {
            // A refusal names the file, then ": ". The first newline must be the last character,
            // so the message is one line.
            EXPECT_NE(err.find("quirk.json: "), std::string::npos) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        }
    }
    // The duplicate key case again, now checking the value: the last "version" read, 2.0, is kept.
    LConfiguration dup;
    ASSERT_EQ(dup.OpenJSON(Write("dup.json", base.substr(0, close) + ",\"version\": \"2.0\"}").c_str()), 0);
    EXPECT_EQ(dup.version, "2.0");
}

// What the panel may be pointed at besides a configuration: refused at
// once, without reading or waiting for more than a configuration's size.
TEST_F(ConfigFiles, PipesDirectoriesAndHugeFilesAreRefusedAtOnce)
{
    // A named pipe inside the test folder, given to StalledPipe with a one-second duration.
    const std::string pipePath = (folder / "pipe.json").string();
    testsupport::StalledPipe pipe(pipePath, std::chrono::seconds(1));
    ASSERT_TRUE(pipe.Made());
    const std::string huge = (folder / "huge.json").string();
    {
        std::ofstream out(huge, std::ios::binary);
        out << Text(BaseTree());
    }
    // 64 << 20 is 67108864, the byte count the expected message names. The file after the text is
    // a hole, so it takes little disk space.
    fs::resize_file(huge, uintmax_t(64) << 20); // sparse: 64 MiB of text and zeros
    // A directory whose name looks like a configuration file.
    fs::create_directories(folder / "folder.json");
    struct Case
    {
        const char* name;
        std::string path;
        const char* cause;
    };
    const Case cases[] = {
        {"named pipe without a writer", pipePath, "Invalid argument"},
        {"file of 64 MiB", huge, "a file of 67108864 bytes is too large for a configuration"},
        {"directory", (folder / "folder.json").string(), "Is a directory"},
        {"/dev/zero", "/dev/zero", "Invalid argument"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LConfiguration c;
        // Each refusal must come within 500 ms, so the reader may neither block on the pipe nor
        // read the 64 MiB file or /dev/zero through.
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.OpenJSON(row.path.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        // The whole message is checked: the path, ": ", the cause and one newline, nothing more.
        EXPECT_EQ(err, row.path + ": " + row.cause + "\n");
        EXPECT_FALSE(c.GetOpen());
    }
}

// Every cause of a refusal: -1, one line naming the file and the cause, and
// the record of an earlier file left exactly as it was.
TEST_F(ConfigFiles, RefusalsLeaveTheEarlierRecord)
{
    // The causes cover wrong JSON types, values out of range, missing keys, counts that disagree
    // with lists or exceed their limits, indices outside each block's range, surfaces not strictly
    // from top to bottom, a region count not one more than the surface count, and region indices
    // repeated in a band or across bands. The paths in the messages join keys with "/" and array
    // positions in brackets.
    const std::vector<RefusalCase> cases = {
        {"text where a number is read",
         [](Json::Value& r) { Pre(r)["local_mask_radius"] = "wide"; }, "local_mask_radius"},
        {"text where an integer is read",
         [](Json::Value& r) { Pre(r)["graph_downsampling_factor_x"] = "2"; },
         "graph_downsampling_factor_x"},
        {"text where a count is read", [](Json::Value& r) { Pre(r)["surface_num"] = "2"; },
         "surface_num"},
        {"text where a boolean is read",
         [](Json::Value& r) { Band(r, 0)["nudge_fovea"]["use"] = "yes"; }, "use"},
        {"object where a text is read",
         [](Json::Value& r) {
             Pre(r)["cost_type"] = Json::Value(Json::objectValue);
             Pre(r)["cost_type"]["a"] = 1;
         }, "cost_type"},
        {"integer out of range", [](Json::Value& r) { Band(r, 0)["oct"]["top_margin"] = 1e12; },
         "top_margin"},
        {"number out of float range",
         [](Json::Value& r) { Pre(r)["surface"][0]["cost"]["gaussian_sigma_x"] = 1e300; },
         "gaussian_sigma_x"},
        {"lookup in a number", [](Json::Value& r) { Pre(r)["nudge"] = 3; }, "nudge\" is not an object"},
        {"lookup in an array",
         [](Json::Value& r) {
             Pre(r)["surface"][0]["cost"] = Json::Value(Json::arrayValue);
             Pre(r)["surface"][0]["cost"].append(1);
         },
         "cost\" is not an object"},
        {"root not an object", [](Json::Value& r) { r = Json::Value(Json::arrayValue); r.append(1); },
         "root is not an object"},
        {"element of a non-array",
         [](Json::Value& r) { Pre(r)["surface"] = Pre(r)["surface"][0]; }, "is not an array"},
        {"final blocks not an array",
         [](Json::Value& r) { r["final_segmentation"] = "both"; }, "is not an array"},
        {"pre surface count above 4", [](Json::Value& r) { Pre(r)["surface_num"] = 5; }, "exceeds 4"},
        {"final surface count above 6", [](Json::Value& r) { Band(r, 1)["surface_num"] = 7; },
         "exceeds 6"},
        {"region count above 7", [](Json::Value& r) { Band(r, 0)["region_num"] = 8; }, "exceeds 7"},
        {"pre surface count 0", [](Json::Value& r) { Pre(r)["surface_num"] = 0; }, "below 1"},
        {"band surface count negative", [](Json::Value& r) { Band(r, 1)["surface_num"] = -1; },
         "below 1"},
        {"missing pre block", [](Json::Value& r) { r.removeMember("pre_segmentation"); },
         "\"pre_segmentation\" is missing"},
        {"missing final blocks", [](Json::Value& r) { r.removeMember("final_segmentation"); },
         "\"final_segmentation\" is missing"},
        {"missing fovea block", [](Json::Value& r) { Band(r, 0).removeMember("nudge_fovea"); },
         "\"final_segmentation[0]/nudge_fovea\" is missing"},
        {"missing sigma",
         [](Json::Value& r) { Pre(r)["surface"][1]["cost"].removeMember("gaussian_sigma_y"); },
         "\"pre_segmentation/surface[1]/cost/gaussian_sigma_y\" is missing"},
        {"missing version", [](Json::Value& r) { r.removeMember("version"); },
         "\"version\" is missing"},
        {"surface list shorter than its count", [](Json::Value& r) { Pre(r)["surface_num"] = 3; },
         "\"pre_segmentation/surface\" holds 2 entries, fewer than its count"},
        {"region list shorter than its count",
         [](Json::Value& r) { Band(r, 0)["region"].resize(2); },
         "\"final_segmentation[0]/region\" holds 2 entries, fewer than its count"},
        {"regions counted but no list",
         [](Json::Value& r) {
             Band(r, 1)["region_num"] = 1;
             Band(r, 1).removeMember("region");
         },
         "\"final_segmentation[1]/region\" is missing"},
        {"cost sigma of 1e20",
         [](Json::Value& r) { Pre(r)["surface"][0]["cost"]["gaussian_sigma_x"] = 1e20; },
         "\"pre_segmentation/surface[0]/cost/gaussian_sigma_x\" lies outside 0 to 5 mm"},
        {"negative cost sigma",
         [](Json::Value& r) { Band(r, 1)["surface"][1]["cost"]["gaussian_sigma_z"] = -0.01; },
         "\"final_segmentation[1]/surface[1]/cost/gaussian_sigma_z\" lies outside 0 to 5 mm"},
        {"smoothing sigma beyond 5 mm",
         [](Json::Value& r) { Band(r, 0)["surface"][1]["smoothing"]["gaussian_sigma_x"] = 5.5; },
         "smoothing/gaussian_sigma_x\" lies outside 0 to 5 mm"},
        {"separation of 1e20",
         [](Json::Value& r) { Pre(r)["surface"][1]["constraint"]["maximum_surface_separation"] = 1e20; },
         "constraint/maximum_surface_separation\" lies outside -10 to 10 mm"},
        {"local separation below -10 mm",
         [](Json::Value& r) {
             Band(r, 1)["surface"][0]["local_constraint"]["minimum_surface_separation"] = -11;
         },
         "local_constraint/minimum_surface_separation\" lies outside -10 to 10 mm"},
        {"mask radius beyond 10 mm", [](Json::Value& r) { Band(r, 1)["local_mask_radius"] = 10.5; },
         "\"final_segmentation[1]/local_mask_radius\" lies outside 0 to 10 mm"},
        {"nudge margin of 1e20", [](Json::Value& r) { Pre(r)["nudge"]["margin_y"] = 1e20; },
         "\"pre_segmentation/nudge/margin_y\" lies outside -10 to 10 mm"},
        {"fovea margin beyond 10 mm", [](Json::Value& r) { Band(r, 0)["nudge_fovea"]["margin_x"] = 12; },
         "nudge_fovea/margin_x\" lies outside -10 to 10 mm"},
        {"band margin beyond 10 mm",
         [](Json::Value& r) { Band(r, 0)["surface"][1]["voi"]["bottom_margin"] = 1e6; },
         "voi/bottom_margin\" lies outside -10 to 10 mm"},
        {"smoothness ratio 0",
         [](Json::Value& r) { Band(r, 1)["surface"][0]["constraint"]["smoothness_ratio_z_to_y"] = 0; },
         "\"final_segmentation[1]/surface[0]/constraint/smoothness_ratio_z_to_y\" lies outside "
         "0.001 to 1000\n"},
        {"negative smoothness ratio",
         [](Json::Value& r) { Pre(r)["surface"][1]["constraint"]["smoothness_ratio_x_to_y"] = -1; },
         "constraint/smoothness_ratio_x_to_y\" lies outside 0.001 to 1000"},
        {"local smoothness ratio 1e-30",
         [](Json::Value& r) {
             Band(r, 0)["surface"][1]["local_constraint"]["smoothness_ratio_x_to_y"] = 1e-30;
         },
         "local_constraint/smoothness_ratio_x_to_y\" lies outside 0.001 to 1000"},
        {"local smoothness ratio beyond 1000",
         [](Json::Value& r) { Pre(r)["surface"][0]["local_constraint"]["smoothness_ratio_z_to_y"] = 1e4; },
         "local_constraint/smoothness_ratio_z_to_y\" lies outside 0.001 to 1000"},
        {"down-sampled voxel size 0",
         [](Json::Value& r) { Pre(r)["downsampled_oct_voxel_size_y"] = 0; },
         "downsampled_oct_voxel_size_y\" lies outside 0.0001 to 1 mm"},
        {"pre surface index 12", [](Json::Value& r) { Pre(r)["surface"][0]["index"] = 12; },
         "outside 0 to 11"},
        {"pre surface index negative", [](Json::Value& r) { Pre(r)["surface"][0]["index"] = -1; },
         "outside 0 to 11"},
        {"pre list without surface 11", [](Json::Value& r) { Pre(r)["surface"][1]["index"] = 8; },
         "surface 11"},
        {"band 2 surface 6", [](Json::Value& r) { Band(r, 0)["surface"][1]["index"] = 6; },
         "outside 0 to 5"},
        {"band 3 surface 5", [](Json::Value& r) { Band(r, 1)["surface"][0]["index"] = 5; },
         "outside 6 to 11"},
        {"band 3 list shorter than its count", [](Json::Value& r) { Band(r, 1)["surface_num"] = 3; },
         "\"final_segmentation[1]/surface\" holds 2 entries, fewer than its count"},
        {"region index 14", [](Json::Value& r) { Band(r, 0)["region"][2]["index"] = 14; },
         "outside 0 to 13"},
        {"region index negative even without region costs",
         [](Json::Value& r) {
             Band(r, 1)["region_num"] = 1;
             Band(r, 1)["region"][0]["index"] = -1;
         },
         "outside 0 to 13"},
        {"oct index 13", [](Json::Value& r) { Band(r, 0)["oct"]["bottom_surface_index"] = 13; },
         "outside 0 to 12"},
        {"oct index negative", [](Json::Value& r) { Band(r, 1)["oct"]["top_surface_index"] = -1; },
         "outside 0 to 12"},
        {"voi index 13",
         [](Json::Value& r) { Band(r, 0)["surface"][0]["voi"]["top_surface_index"] = 13; },
         "outside 0 to 12"},
        {"pre factor 0", [](Json::Value& r) { Pre(r)["graph_downsampling_factor_z"] = 0; },
         "below 1"},
        {"band factor negative", [](Json::Value& r) { Band(r, 1)["graph_downsampling_factor_x"] = -2; },
         "below 1"},
        {"in-region band with too few regions", [](Json::Value& r) { Band(r, 0)["region_num"] = 2; },
         "not one more"},
        {"in-region band with too many regions",
         [](Json::Value& r) {
             Band(r, 0)["region_num"] = 4;
             Band(r, 0)["region"].append(Region(3, "dark"));
         },
         "not one more"},
        {"on-surface band turned in-region without regions",
         [](Json::Value& r) { Band(r, 1)["cost_type"] = "in-region"; }, "not one more"},
        {"pre surfaces bottom to top",
         [](Json::Value& r) {
             Pre(r)["surface"][0]["index"] = 11;
             Pre(r)["surface"][1]["index"] = 0;
         },
         "\"pre_segmentation/surface\" does not list its surfaces from top to bottom"},
        {"band surface listed twice", [](Json::Value& r) { Band(r, 0)["surface"][1]["index"] = 0; },
         "\"final_segmentation[0]/surface\" does not list its surfaces from top to bottom"},
        {"ratio_alpha above 1",
         [](Json::Value& r) { Band(r, 1)["surface"][1]["ratio_alpha"] = 2; },
         "\"final_segmentation[1]/surface[1]/ratio_alpha\" lies outside 0 to 1"},
        {"negative ratio_alpha",
         [](Json::Value& r) { Band(r, 0)["surface"][0]["ratio_alpha"] = -0.5; },
         "ratio_alpha\" lies outside 0 to 1"},
        {"region slot twice in a band",
         [](Json::Value& r) { Band(r, 0)["region"][2]["index"] = 0; },
         "region 0 is listed twice in \"final_segmentation[0]/region\""},
        {"region slot in both bands",
         [](Json::Value& r) {
             Json::Value& b3 = Band(r, 1);
             b3["cost_type"] = "in-region";
             b3["region_num"] = 3;
             b3["region"][0]["index"] = 7;
             b3["region"][1]["index"] = 2;
             b3["region"][2]["index"] = 9;
         },
         "region 2 is listed in both bands"},
    };

    // One record opened once and reused for every case, so each refusal must leave it as the
    // earlier file set it.
    LConfiguration earlier;
    Json::Value first = BaseTree();
    // A distinct version and a distinct sigma of 0.125 make any overwrite by a refused file show
    // in RecordText.
    first["version"] = "earlier";
    Pre(first)["surface"][0]["smoothing"]["gaussian_sigma_x"] = 0.125;
    ASSERT_EQ(earlier.OpenJSON(Write("earlier.json", Text(first)).c_str()), 0);
    // The snapshot each refusal is compared against, slots past the counts included.
    const std::string before = RecordText(earlier);

    for (const RefusalCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        Json::Value tree = BaseTree();
        // Each refused tree is BaseTree with one mutation, so the mutation alone causes the
        // refusal.
        row.mutate(tree);
        const std::string path = Write("refused.json", Text(tree));
        testing::internal::CaptureStderr();
        EXPECT_EQ(earlier.OpenJSON(path.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 equal to 0 means the message starts with the path followed by ":
        // ".
        EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(row.cause), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        // The record text is unchanged, so fields read before the failing one were not kept.
        EXPECT_EQ(RecordText(earlier), before);
    }

    // A file that cannot be opened is refused the same way.
    testing::internal::CaptureStderr();
    // No such file in the folder, so the open itself fails.
    EXPECT_EQ(earlier.OpenJSON((folder / "missing.json").string().c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("missing.json: "), std::string::npos);
    EXPECT_EQ(RecordText(earlier), before);
    // After all refusals the record still counts as open, from the earlier file.
    EXPECT_TRUE(earlier.GetOpen());
}

TEST_F(ConfigFiles, SavedConfigurationReadsBackEqual)
{
    Json::Value tree = BaseTree();
    // Band 3 now reads one region, whose class text "unknown" gives class 0.
    Band(tree, 1)["region_num"] = 1;
    Band(tree, 1)["region"][0]["class"] = "unknown"; // class 0 is written as "na"
    // "none" matches no transition and reads 0, which is then written as an empty text.
    Band(tree, 1)["surface"][0]["cost"]["voxel_transition"] = "none";
    // More digits than a float holds; the reopened record must match the float that was stored.
    Pre(tree)["surface"][1]["smoothing"]["gaussian_sigma_x"] = 0.0123456789;
    LConfiguration original;
    ASSERT_EQ(original.OpenJSON(Write("original.json", Text(tree)).c_str()), 0);
    const std::string saved = (folder / "saved.json").string();
    ASSERT_EQ(original.SaveJSON(saved.c_str()), 0);

    LConfiguration back;
    ASSERT_EQ(back.OpenJSON(saved.c_str()), 0);
    // Save and reopen gives the same text for every field, slots past the counts included.
    EXPECT_EQ(RecordText(back), RecordText(original));

    // The saved file carries the texts of the format.
    Json::Value written;
    // Parses the saved file with the JSON library itself to check what texts were written.
    std::ifstream in(saved);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &written, nullptr));
    // Pre surfaces are written with their smoothing block but without ratio_alpha, which the pre
    // block does not read.
    EXPECT_TRUE(written["pre_segmentation"]["surface"][1].isMember("smoothing"));
    EXPECT_FALSE(written["pre_segmentation"]["surface"][1].isMember("ratio_alpha"));
    EXPECT_EQ(written["final_segmentation"][1]["region"][0]["class"].asString(), "na");
    EXPECT_EQ(written["final_segmentation"][1]["surface"][0]["cost"]["voxel_transition"].asString(), "");
    // Counts are written as integers, not reals.
    EXPECT_TRUE(written["pre_segmentation"]["surface_num"].isInt());

    testing::internal::CaptureStderr();
    // A path under folders that do not exist: the save reports -1 and names the file.
    EXPECT_EQ(original.SaveJSON((folder / "no" / "such" / "folder.json").string().c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("folder.json: "), std::string::npos);
}

// A write that fails part of the way reports -1 and leaves the earlier file,
// which still reads, and no temporary behind.
TEST_F(ConfigFiles, FailedSaveKeepsTheEarlierFile)
{
    LConfiguration c;
    const std::string earlier = Write("earlier.json", Text(BaseTree()));
    ASSERT_EQ(c.OpenJSON(earlier.c_str()), 0);
    // The entry count before saving, to show afterwards that the failed save left no temporary
    // file behind.
    const size_t entries = testsupport::FolderEntries(folder.string()).size();
    testing::internal::CaptureStderr();
    int status = 0;
    {
        // FileSizeLimit is scoped to this block, so the limit of 512 is gone before the checks
        // that reopen the file.
        testsupport::FileSizeLimit limit(512);
        status = c.SaveJSON(earlier.c_str());
    }
    EXPECT_EQ(status, -1);
    // "File too large" is the system text for a write past the file size limit; the message is
    // exactly one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), earlier + ": File too large\n");
    // Same number of entries as before, so nothing is left behind.
    EXPECT_EQ(testsupport::FolderEntries(folder.string()).size(), entries);
    LConfiguration back;
    // The earlier file still opens and reads into the same record that c holds.
    EXPECT_EQ(back.OpenJSON(earlier.c_str()), 0);
    EXPECT_EQ(RecordText(back), RecordText(c));
}
