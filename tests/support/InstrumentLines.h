#ifndef TESTS_SUPPORT_INSTRUMENTLINES_H
#define TESTS_SUPPORT_INSTRUMENTLINES_H

// InstrumentLines: the layer lines that a Heidelberg instrument stores in the
// header of every B-scan of a ".vol" file, as references for the accuracy of
// the segmentation on real scans.
//
//   InstrumentLines lines;
//   if (lines.Open(RealDataFile("heidelberg-macula-line.vol")) == 0)
//       float ilm = lines.Depth(InstrumentLines::ilm, x, z); // NaN: no line there

#include <string>
#include <vector>

class InstrumentLines
{
public:
    enum Line { ilm = 0, bruchsMembrane = 1, nerveFibre = 2 };

    // 0, or -1 when the file cannot be read or is not a volume with lines.
    int Open(const std::string& path);

    // Depth in rows of line k at A-scan x of volume B-scan z (the volume's
    // order: the file's first B-scan is the volume's last); NaN where the
    // instrument drew no line.
    float Depth(int line, int x, int z) const;

    int sizeX = 0, sizeY = 0, sizeZ = 0;
    int lineCount = 0;

private:
    std::vector<float> depths; // [z][line][x]
};

// Path of a file of the real instrument data ($LAMIVEX_REALDATA, else
// ../shared/realdata), or an empty text when the file is not there.
std::string RealDataFile(const std::string& name);

#endif
