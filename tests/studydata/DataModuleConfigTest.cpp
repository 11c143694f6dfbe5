// The only test of this binary: it writes DataModuleConfig.json beside its
// executable, one case after another.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"

namespace
{

// One config text with the folders and suffixes DataModule should end up with. A null json removes
// the file and writes no new one.
struct ConfigCase
{
    const char* name;
    const char* json; // null: no file
    QString img, vol, sur, imgSuffix, volSuffix;
};

TEST(DataModuleConfig, FoldersAndSuffixesFromTheFileBesideTheExecutable)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = QDir(temp.path()).canonicalPath();
    // real is reached through the symbolic link "link", and work becomes the current folder,
    // against which relative paths resolve.
    ASSERT_TRUE(QDir(root).mkpath("work"));
    ASSERT_TRUE(QDir(root).mkpath("real"));
    ASSERT_TRUE(QFile::link(root + "/real", root + "/link"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root + "/work"));
    const QString work = root + "/work";
    const QString real = root + "/real";
    const QString home = QDir::homePath();
    const QString configPath = QCoreApplication::applicationDirPath() + "/DataModuleConfig.json";
    const std::string link = (root + "/link").toStdString();
    const std::string linkAndRemote =
        "{\"ImgPath\": \"" + link + "\", \"SurPath\": \"//server<share>/x\"}";

    // Cases: no file gives the home folder and default suffixes. Unparsable or non-object JSON
    // gives the current folder and empty suffixes. A link resolves to its target, and this SurPath
    // containing '<' becomes "<remote>". A missing folder gives an empty path, a relative one
    // resolves from work, and an empty one gives work. Values of the wrong type act as absent, and
    // unknown members are ignored.
    const ConfigCase cases[] = {
        {"no file", nullptr, home, home, home, "_img.nii.gz", "_vol.nii.gz"},
        {"not valid JSON", "{\"ImgPath\": ", work, work, work, "", ""},
        {"top level not an object", "[\"/\", \"/\"]", work, work, work, "", ""},
        {"symbolic link resolved, '<' remote", linkAndRemote.c_str(), real, work, "<remote>", "",
         ""},
        {"missing, relative and empty folders",
         "{\"ImgPath\": \"/no/such/folder\", \"VolPath\": \"../real\", \"SurPath\": \"\","
         " \"ImgSuffix\": \".mha\", \"VolSuffix\": \"_v.nii\"}",
         "", real, work, ".mha", "_v.nii"},
        {"wrong JSON types",
         "{\"ImgPath\": 5, \"VolPath\": [\"/\"], \"SurPath\": {\"a\": \"/\"},"
         " \"ImgSuffix\": true, \"VolSuffix\": null}",
         work, work, work, "", ""},
        {"other members ignored", "{\"Folder\": \"<x>\", \"VolSuffix\": \".nrrd\"}", work, work,
         work, "", ".nrrd"},
    };
    for (const ConfigCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(configPath);
        if (c.json)
            writeFile(configPath, c.json);
        // Each case only constructs a DataModule, so the config file is read during construction.
        DataModule store;
        EXPECT_EQ(store.ImgPath, c.img);
        EXPECT_EQ(store.VolPath, c.vol);
        EXPECT_EQ(store.SurPath, c.sur);
        EXPECT_EQ(store.ImgSuffix, c.imgSuffix);
        EXPECT_EQ(store.VolSuffix, c.volSuffix);
    }

    // A configured folder that does not exist: a file opened by its full
    // path still opens; a remote kind stays switched off until then.
    writeFile(configPath, "{\"ImgPath\": \"/no/such/folder\", \"SurPath\": \"<remote>\"}");
    {
        DataModule store;
        writeVolume(real + "/scan.mha", {6, 5, 2}, {0.01f, 0.01f, 0.1f}, rampSample);
        AnnouncementRecorder recorder(store);
        // Opening by name through kind 2 announces nothing here.
        store.OpenOCTData(2, "scan");
        EXPECT_TRUE(recorder.announcements.empty());
        // Opening by full path announces one opened file. SurPath then holds the folder of the
        // opened file.
        store.OpenDataFile(0, real + "/scan.mha");
        ASSERT_EQ(recorder.announcements.size(), 1u);
        EXPECT_TRUE(recorder.announcements[0].opened);
        EXPECT_EQ(store.SurPath, real);
    }
    // Removes the config file and restores the earlier working folder after the last case.
    QFile::remove(configPath);
    QDir::setCurrent(previous);
}

} // namespace
