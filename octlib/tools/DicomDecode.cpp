// lamivex_dicom_decode <parent pid> <seconds>: the decoding helper of the
// DICOM reader. Decodes the compressed frames of the DICOM file on standard
// input and writes the samples to standard output (DicomOCTFile). It ends
// with its parent and after the time limit, whichever comes first.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <dcmtk/config/osconfig.h>

#include "octlib/DicomOCTFile.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above.
    if (getppid() != pid_t(std::atol(argv[1])))
        return 1;
    alarm(unsigned(std::strtoul(argv[2], nullptr, 10)) + 1);
    // Decoding needs the standard dictionary only: the first of the default
    // ones, which loads in half the time of all.
    const std::string defaults = DCM_DICT_DEFAULT_PATH;
    const std::string standard = defaults.substr(0, defaults.find(':'));
    if (std::getenv("DCMDICTPATH") == nullptr && !standard.empty())
        setenv("DCMDICTPATH", standard.c_str(), 1);
    // Nothing to tidy up: the parent has the samples or refuses the file.
    _exit(OCTLib::DicomOCTFile::DecodeForParent("/dev/stdin", 1));
}
