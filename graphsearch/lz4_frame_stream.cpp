#include "graphsearch/lz4_frame_stream.h"

namespace QUORBIS
{

int compress_write_frame(const char*, size_t, std::ofstream&)
{
    return -1;
}

int decompress_read_frame(char*, size_t& size, std::ifstream&)
{
    size = 0;
    return -1;
}

} // namespace QUORBIS
