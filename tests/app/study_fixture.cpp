// Writes a synthetic study for the smoke test and the screenshots: a retina
// volume as MetaImage and its twelve true surfaces as a surfaces XML file.
// Usage: study_fixture <small|spectralis> <folder> <case name>
//   writes <folder>/<case>.mhd (+ .raw) and <folder>/<case>_Surfaces.xml

#include <cstdio>
#include <string>

#include "octlib/ISurfaces.h"
#include "tests/support/SyntheticRetina.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: study_fixture <small|spectralis> <folder> <case>\n");
        return 2;
    }
    const std::string preset = argv[1];
    const std::string stem = std::string(argv[2]) + "/" + argv[3];
    auto retina = MakeSyntheticRetina("synthetic:" + preset + ":1");
    if (!retina || retina->oct.Buffer() == nullptr) {
        std::fprintf(stderr, "study_fixture: no volume for %s\n", preset.c_str());
        return 1;
    }
    if (retina->Save((stem + ".mhd").c_str()) != 0)
        return 1;
    OCTLib::ISurfaces surfaces;
    retina->FillSurfaces(surfaces);
    if (surfaces.SaveXML((stem + "_Surfaces.xml").c_str()) != 0)
        return 1;
    std::printf("%s.mhd %s_Surfaces.xml\n", stem.c_str(), stem.c_str());
    return 0;
}
