// LeakSanitizer suppressions of octlib_tests: leaks inside the image
// library itself on the error paths of damaged files and of writes that fail
// midway (not our allocations).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:itk::TIFFImageIO::ReadGenericImage\n"
           "leak:itk_TIFFClientOpen\n";
}
