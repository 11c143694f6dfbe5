#ifndef STUDYDATA_MESHFILECHECK_H
#define STUDYDATA_MESHFILECHECK_H

// The checks of a mesh file, before and after the mesh library reads it.
// The library's legacy reader allocates whatever a count of the file says
// and takes its cells' point indices as they come; every mesh that it (or
// the XML reader) gives is handed to consumers that index points by cell.
//   std::string why = LegacyMeshFault(bytes); // the bytes of a ".vtk" file
//   if (why.empty()) ... parse the same bytes ...
//   why = MeshFault(mesh);                     // any mesh read
// Both give an empty text for a sound file or mesh, else the reason.

#include <string>

class vtkPolyData;

// A legacy poly-data file of the sections that the mesh writers make and
// the common attribute sections, ASCII or binary, cells in the offsets
// form (version 5 and later) or the older count form: every count fits the
// bytes that follow it, the points come before the cells, every cell names
// points that exist, offsets start at 0, never fall and end at the
// connectivity's size, and point and cell data hold one tuple per point and
// per cell. Other datasets, sections and value types are refused.
std::string LegacyMeshFault(const std::string& bytes);

// Every cell's offsets within its connectivity and every point index within
// the points; point and cell data arrays of one tuple per point and cell.
std::string MeshFault(vtkPolyData* mesh);

#endif
