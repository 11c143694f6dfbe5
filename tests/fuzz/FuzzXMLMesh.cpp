// Fuzzes the XML mesh check: a file that it passes is parsed by the mesh
// library's XML reader, whose mesh must then pass the check of every mesh
// read (cells within the points, offsets within the connectivity).

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkXMLPolyDataReader.h>

#include "studydata/MeshFileCheck.h"
#include "studydata/MeshFileCheckXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!XMLMeshFault(bytes).empty())
        return 0;
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->ReadFromInputStringOn();
    reader->SetInputString(bytes);
    reader->Update();
    if (reader->GetErrorCode() != 0 || reader->GetOutput() == nullptr)
        return 0;
    const std::string why = MeshFault(reader->GetOutput());
    if (!why.empty())
    {
        std::cerr << "a file that the check passed gave a mesh with " << why << std::endl;
        std::abort();
    }
    return 0;
}
