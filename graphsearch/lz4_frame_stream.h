#ifndef GRAPHSEARCH_LZ4_FRAME_STREAM_H
#define GRAPHSEARCH_LZ4_FRAME_STREAM_H

// One memory block as one LZ4 frame on a file stream, and back. The writer
// records the content size in the frame header; the reader writes at most
// that many bytes to data, so data must hold the frame's whole content.
// Both return 0 on success and -1 on an LZ4 error or a cut or corrupt frame.

#include <cstddef>
#include <fstream>

namespace QUORBIS
{

int compress_write_frame(const char* data, size_t size, std::ofstream& out);
int decompress_read_frame(char* data, size_t& size, std::ifstream& in);

} // namespace QUORBIS

#endif
