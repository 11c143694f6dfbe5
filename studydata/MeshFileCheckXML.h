#ifndef STUDYDATA_MESHFILECHECKXML_H
#define STUDYDATA_MESHFILECHECKXML_H

// The check of an XML poly-data file (".vtp") before the mesh library's XML
// reader parses it. The reader allocates whatever the counts of a piece, the
// components of an array and the last cell offset say, and trusts the block
// table of compressed data; this check decodes every array as the reader
// would and compares it with those counts.
//   std::string why = XMLMeshFault(bytes); // the bytes of a ".vtp" file
//   if (why.empty()) ... parse the same bytes, then MeshFault(mesh) ...
// Empty for a sound file, else the reason.

#include <string>

// One piece of points and cells (verts, lines, strips, polys), point, cell
// and field data of numeric arrays of distinct names, inline (ASCII or base64) or appended
// (raw or base64), uncompressed or compressed with zlib or LZ4, headers of
// 32 or 64 bits in either byte order. Every array holds exactly the values
// its counts ask for, cell offsets never fall and end at the connectivity's
// size, and every cell names points that exist. Time steps, string arrays,
// document type declarations and several pieces are refused.
std::string XMLMeshFault(const std::string& bytes);

#endif
