/*
 * Checks a mesh for faults, either as the bytes of a legacy VTK poly-data file or as an in-memory
 * vtkPolyData, and answers with an empty string when nothing is found or otherwise with the first
 * reason met. LegacyScan walks the bytes once with one cursor: the header first, then the keyword
 * sections. Each reader records its reason through Fail or Refuse, and Run stops as soon as a
 * reason is set. Counts from earlier sections bound later ones: the points limit cell indices and
 * point data, and the cells summed over the cell sections limit cell data. MeshFault checks each
 * cell array's offsets and indices and each data array's tuple count.
 */
#include "studydata/MeshFileCheck.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

namespace
{

// Counts above this are refused whatever the file's size.
constexpr uint64_t kMostValues = uint64_t(1) << 31;
// The tuples of the data set's own field data: its arrays may hold any count.
constexpr uint64_t kAnyTuples = ~uint64_t(0);
// The library reads keyword lines into buffers of 256 characters.
constexpr size_t kLongestLine = 255;

// Holds the name as written in a file after lowercasing, the byte width for binary reading, and
// whether values are integers and whether they are signed; signedness decides sign extension.
struct ValueType
{
    const char* name;
    unsigned width; // bytes of one binary value
    bool integer;
    bool isSigned;
};

const ValueType kTypes[] = {
    {"unsigned_char", 1, true, false}, {"char", 1, true, true},      {"short", 2, true, true},
    {"unsigned_short", 2, true, false}, {"int", 4, true, true},      {"unsigned_int", 4, true, false},
    {"vtktypeint64", 8, true, true},   {"vtktypeuint64", 8, true, false}, {"float", 4, false, true},
    {"double", 8, false, true},
};

// Matches exactly, so callers lowercase the word first; returns nullptr for an unknown name.
const ValueType* TypeNamed(const std::string& name)
{
    for (const ValueType& t : kTypes)
        if (name == t.name)
            return &t;
    return nullptr;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Scans one legacy file held in memory. b_ is only referenced, so the bytes must outlive the scan.
// The cursor and counts start at their initial values and are never reset.
class LegacyScan
{
public:
    explicit LegacyScan(const std::string& bytes) : b_(bytes) {}

    std::string Run();

private:
    // What a run of values is checked for: nothing, point indices, offsets
    // from 0 to a total, or cells in the count form.
    enum class Role
    {
        Plain,
        PointIds,
        Offsets,
        CountCells
    };

    bool Line(std::string& line);
    bool Word(std::string& word);
    bool Count(uint64_t& n);
    bool Type(const ValueType*& type);
    void EndLine();
    // An array of count values (and the metadata block that may follow it,
    // of components per tuple; not after cells in the count form).
    bool Values(uint64_t count, const ValueType& type, Role role, uint64_t total = 0, uint64_t components = 1);
    bool Value(const ValueType& type, int64_t& integer);
    bool CheckInteger(Role role, int64_t v, uint64_t index, uint64_t count, uint64_t total);
    bool Cells();
    bool Attributes(uint64_t tuples);
    // Every array must hold tuples tuples (the points' or cells'), unless
    // tuples is kAnyTuples.
    bool Field(uint64_t tuples);
    bool MetaData(uint64_t components);
    // Keeps only the first reason, so a later, vaguer one never hides it, and returns the kept
    // reason. Fail(x).empty() is therefore false for a non-empty x, which lets bool readers fail
    // with a fallback reason.
    std::string Fail(const std::string& why)
    {
        if (why_.empty())
            why_ = why;
        return why_;
    }
    // Returns false after recording the reason, so check || Refuse(why) yields the check's result
    // or records why it failed.
    bool Refuse(const std::string& why)
    {
        Fail(why);
        return false;
    }

    const std::string& b_;
    // Cursor into b_. Every reader advances it, and MetaData and Attributes move it back after a
    // peek.
    size_t at_ = 0;
    bool binary_ = false;
    // Version 5 files give cells as offsets and connectivity; older files give counts followed by
    // point ids.
    bool offsetCells_ = false;
    bool pointsSeen_ = false;
    // points_ is set by the points section, and cells_ sums the cells of all cell sections read so
    // far; both bound point ids and the POINT_DATA and CELL_DATA counts.
    uint64_t points_ = 0;
    uint64_t cells_ = 0;
    // State of a walk of cells in the count form.
    uint64_t cellLeft_ = 0;
    // cellsDone_ counts the cells started in the current count-form array; cellLeft_ holds the
    // points still owed by the current cell.
    uint64_t cellsDone_ = 0;
    int64_t lastOffset_ = 0;
    std::string why_;
};

// Returns the next line without its newline or one trailing carriage return. It returns false with
// no reason at the end of the bytes, and false with a reason for an over-long line.
bool LegacyScan::Line(std::string& line)
{
    if (at_ >= b_.size())
        return false;
    const size_t end = std::min(b_.find('\n', at_), b_.size());
    line = b_.substr(at_, end - at_);
    at_ = std::min(end + 1, b_.size());
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line.size() <= kLongestLine || Refuse("a line of more than 255 characters");
}

// Skips whitespace, newlines included, then reads up to the next whitespace; an empty word means
// the bytes ran out.
bool LegacyScan::Word(std::string& word)
{
    while (at_ < b_.size() && std::isspace(static_cast<unsigned char>(b_[at_])))
        ++at_;
    const size_t begin = at_;
    while (at_ < b_.size() && !std::isspace(static_cast<unsigned char>(b_[at_])))
        ++at_;
    word = b_.substr(begin, at_ - begin);
    if (word.size() > kLongestLine)
        return Refuse("a word of more than 255 characters");
    return !word.empty() || Refuse("the file ends inside a section");
}

// Accepts at most ten digits, so strtoull cannot overflow; the value must then be below 2^31, so
// 2147483647 passes and 2147483648 is refused.
bool LegacyScan::Count(uint64_t& n)
{
    std::string word;
    if (!Word(word))
        return false;
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return Refuse("a count that is not a number: " + word);
    n = std::strtoull(word.c_str(), nullptr, 10);
    return n < kMostValues || Refuse("a count of " + word);
}

bool LegacyScan::Type(const ValueType*& type)
{
    std::string word;
    if (!Word(word))
        return false;
    type = TypeNamed(Lower(word));
    return type != nullptr || Refuse("values of the type " + word);
}

void LegacyScan::EndLine()
{
    const size_t end = b_.find('\n', at_);
    at_ = end == std::string::npos ? b_.size() : end + 1;
}

// Binary values are read most significant byte first. Values has already checked that the bytes
// exist.
bool LegacyScan::Value(const ValueType& type, int64_t& integer)
{
    if (binary_)
    {
        uint64_t raw = 0;
        for (unsigned i = 0; i < type.width; ++i)
            raw = raw << 8 | static_cast<unsigned char>(b_[at_ + i]);
        at_ += type.width;
        // Sign extension: the short bytes FF FE give raw 0xFFFE, whose top bit is set, so the
        // result is -2.
        if (type.isSigned && type.width < 8 && (raw >> (8 * type.width - 1)) != 0)
            raw |= ~uint64_t(0) << (8 * type.width);
        integer = int64_t(raw);
        // An unsigned 64-bit value beyond the int64 range becomes -1, so the index and offset
        // checks refuse it.
        if (!type.isSigned && type.width == 8 && raw > uint64_t(INT64_MAX))
            integer = -1;
        return true;
    }
    std::string word;
    if (!Word(word))
        return false;
    // A text value must parse as the whole word and lie in range. Floating values are only checked
    // and leave integer untouched.
    errno = 0;
    char* end = nullptr;
    if (type.integer)
        integer = std::strtoll(word.c_str(), &end, 10);
    else
        std::strtod(word.c_str(), &end);
    return (end == word.c_str() + word.size() && errno == 0) || Refuse("a value that is not a number: " + word);
}

bool LegacyScan::CheckInteger(Role role, int64_t v, uint64_t index, uint64_t count, uint64_t total)
{
    switch (role)
    {
    case Role::Plain: return true;
    case Role::PointIds:
        return (v >= 0 && uint64_t(v) < points_) || Refuse("a cell names a point that does not exist");
    case Role::Offsets:
        // Offsets start at 0, never decrease, stay within total and end at it: with count 3 and
        // total 5, the offsets 0 2 5 pass and 0 3 2 are refused.
        if ((index == 0 && v != 0) || v < lastOffset_ || uint64_t(v) > total ||
            (index + 1 == count && uint64_t(v) != total))
            return Refuse("cell offsets that run outside the connectivity");
        lastOffset_ = v;
        return true;
    case Role::CountCells:
        // For example, a section declared as 2 7 reads 3 0 1 2 2 1 3. The 3 at index 0 is at most
        // the 6 values left, and the next three values are ids. The 2 at index 4 is at most the 2
        // values left. The walk ends with two cells and nothing owed.
        if (cellLeft_ == 0)
        {
            // A cell's point count, then its points.
            if (v < 0 || uint64_t(v) > count - index - 1 || cellsDone_ >= total)
                return Refuse("cells that run past their section");
            cellLeft_ = uint64_t(v);
            ++cellsDone_;
            return true;
        }
        --cellLeft_;
        return CheckInteger(Role::PointIds, v, index, count, total);
    }
    return true;
}

bool LegacyScan::Values(uint64_t count, const ValueType& type, Role role, uint64_t total, uint64_t components)
{
    // The library's reader starts binary data on the next line, but reads
    // nothing, not even the line's end, for an empty array.
    if (binary_ && count > 0)
    {
        EndLine();
        // Every count passed here stays below 2^33, so the byte total cannot overflow.
        if (count * type.width > b_.size() - std::min(at_, b_.size()))
            return Refuse("a count beyond the bytes of the file");
    }
    else if (count > (b_.size() - std::min(at_, b_.size()) + 1) / 2)
        return Refuse("a count beyond the bytes of the file");
    lastOffset_ = 0;
    cellLeft_ = 0;
    cellsDone_ = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        int64_t v = 0;
        if (!Value(type, v))
            return false;
        if (role != Role::Plain && !CheckInteger(role, v, i, count, total))
            return false;
    }
    if (role == Role::CountCells)
        return (cellsDone_ == total && cellLeft_ == 0) || Refuse("cells that do not fill their section");
    return MetaData(components);
}

// One cell section after its keyword: "n size" and the cells in the count
// form, or "offsets connectivity" and the two arrays.
bool LegacyScan::Cells()
{
    // Point ids can only be checked once the point count is known.
    if (!pointsSeen_)
        return Refuse("cells before the points");
    uint64_t first = 0, second = 0;
    if (!Count(first) || !Count(second))
        return false;
    // The writer leaves empty sections out; the library's reader runs on
    // past one in a binary file into a closed stream.
    if (first == 0)
        return Refuse("an empty cell section");
    // In the count form, first is the number of cells and second is the number of ints, each
    // cell's count included; these are always read as 4-byte ints.
    if (!offsetCells_)
    {
        static const ValueType kInt{"int", 4, true, true};
        cells_ += first;
        return Values(second, kInt, Role::CountCells, first);
    }
    std::string word;
    const ValueType* type = nullptr;
    if (!Word(word) || Lower(word) != "offsets" || !Type(type) || !type->integer)
        return Fail("a cell section without its offsets").empty();
    if (!Values(first, *type, Role::Offsets, second))
        return false;
    if (!Word(word) || Lower(word) != "connectivity" || !Type(type) || !type->integer)
        return Fail("a cell section without its connectivity").empty();
    // In the offset form, first counts offsets, which is one more than the number of cells.
    cells_ += first - 1;
    return Values(second, *type, Role::PointIds);
}

// After an array: "METADATA" and its block up to an empty line, of
// "COMPONENT_NAMES" with a name line per component and "INFORMATION n"
// with n entries of a "NAME n LOCATION l" line and a "DATA" line (a count
// of at most the values on its line, or one text). Nothing else.
bool LegacyScan::MetaData(uint64_t components)
{
    // Peeks at one word; anything other than METADATA is put back for the caller.
    const size_t start = at_;
    std::string word;
    if (!Word(word) || word != "METADATA")
    {
        at_ = start;
        // Word may have recorded the end of the bytes, and metadata that is absent there is no
        // fault.
        why_.clear();
        return true;
    }
    EndLine();
    std::string line;
    while (Line(line))
    {
        if (line.find_first_not_of(" \t") == std::string::npos)
            return true;
        std::istringstream words(line);
        std::string key;
        uint64_t n = 0;
        words >> key >> n;
        if (key == "COMPONENT_NAMES")
        {
            for (uint64_t c = 0; c < components; ++c)
                if (!Line(line))
                    return Refuse("component names that end early");
            continue;
        }
        // Allows at most 64 entries; any key other than the two known ones is refused.
        if (key != "INFORMATION" || n > 64)
            return Refuse("metadata that the check does not know: " + key);
        for (uint64_t e = 0; e < n; ++e)
        {
            if (!Line(line) || line.compare(0, 5, "NAME ") != 0 || line.find(" LOCATION ") == std::string::npos ||
                !Line(line) || line.compare(0, 5, "DATA ") != 0)
                return Refuse("an information entry without its name and data");
            std::istringstream data(line.substr(5));
            std::vector<std::string> values;
            for (std::string v; data >> v;)
                values.push_back(v);
            if (values.empty())
                return Refuse("an information entry without data");
            // DATA 2 1.5 3.5 passes, DATA 3 1.5 is refused, DATA text passes and DATA a b is
            // refused; the limit of three digits keeps stoul in range.
            const bool counted = values[0].find_first_not_of("0123456789") == std::string::npos;
            if (counted && (values[0].size() > 3 || std::stoul(values[0]) > values.size() - 1))
                return Refuse("information data of more values than its line holds");
            if (!counted && values.size() != 1)
                return Refuse("information data that is neither a count nor a text");
        }
    }
    return Refuse("metadata without its empty line");
}

bool LegacyScan::Field(uint64_t tuples)
{
    std::string name;
    uint64_t arrays = 0;
    if (!Word(name) || !Count(arrays))
        return false;
    for (uint64_t a = 0; a < arrays; ++a)
    {
        std::string array;
        if (!Word(array))
            return false;
        if (array == "NULL_ARRAY")
            continue;
        uint64_t components = 0, count = 0;
        const ValueType* type = nullptr;
        if (!Count(components) || !Count(count) || !Type(type))
            return false;
        // The library's reader crashes on an array of no components.
        if (components < 1)
            return Refuse("a field array without components");
        // Bounds the product by 2^31 without overflow: with 3 components the most tuples allowed
        // is 715827882.
        if (count > kMostValues / components)
            return Refuse("a field array of too many values");
        if (tuples != kAnyTuples && count != tuples)
            return Refuse("a field array of another count than its data");
        if (!Values(components * count, *type, Role::Plain, 0, components))
            return false;
    }
    return true;
}

// The attribute sections after "POINT_DATA n" or "CELL_DATA n" up to the
// next keyword that is not theirs (left for the caller in word).
bool LegacyScan::Attributes(uint64_t tuples)
{
    std::string word;
    while (at_ < b_.size())
    {
        const size_t start = at_;
        if (!Word(word))
            return why_ == "the file ends inside a section" ? (why_.clear(), true) : false;
        const std::string key = Lower(word);
        std::string name;
        const ValueType* type = nullptr;
        uint64_t components = 1;
        if (key == "scalars")
        {
            if (!Word(name) || !Type(type))
                return false;
            // An optional component count, then the lookup table's name.
            std::string next;
            if (!Word(next))
                return false;
            if (next.find_first_not_of("0123456789") == std::string::npos)
            {
                // Only a single digit from 1 to 4 is a component count: 3 gives 3, while 0 and 12
                // are refused.
                components = next.size() == 1 ? uint64_t(next[0] - '0') : 0;
                if (components < 1 || components > 4 || !Word(next))
                    return Refuse("scalars of an unusable component count");
            }
            if (Lower(next) != "lookup_table" || !Word(name))
                return Refuse("scalars without their lookup table");
            if (!Values(tuples * components, *type, Role::Plain, 0, components))
                return false;
        }
        else if (key == "vectors" || key == "normals")
        {
            if (!Word(name) || !Type(type) || !Values(tuples * 3, *type, Role::Plain, 0, 3))
                return false;
        }
        else if (key == "texture_coordinates")
        {
            if (!Word(name) || !Count(components) || components < 1 || components > 3 || !Type(type) ||
                !Values(tuples * components, *type, Role::Plain, 0, components))
                return Fail("unusable texture coordinates").empty();
        }
        else if (key == "global_ids" || key == "pedigree_ids")
        {
            if (!Word(name) || !Type(type) || !Values(tuples, *type, Role::Plain))
                return false;
        }
        else if (key == "field")
        {
            if (!Field(tuples))
                return false;
        }
        else
        {
            // An unknown keyword ends the attributes, and the cursor goes back so that Run reads
            // it as the next section.
            at_ = start;
            return true;
        }
    }
    return true;
}

std::string LegacyScan::Run()
{
    std::string line;
    // "# vtk DataFile Version M.N" exactly: the reader goes on with no
    // input on a version it cannot parse.
    const std::string title = "# vtk DataFile Version ";
    if (!Line(line) || line.compare(0, title.size(), title) != 0)
        return Fail("not a legacy mesh file");
    const std::string version = line.substr(title.size(), line.find_last_not_of(" \t") + 1 - title.size());
    // Accepts one digit from 1 to 5, a dot and one or two digits: 5.1 and 4.2 pass, while 6.0 and
    // 10.0 are refused.
    const bool known = (version.size() == 3 || version.size() == 4) && version[0] >= '1' && version[0] <= '5' &&
                       version[1] == '.' && version.find_first_not_of("0123456789", 2) == std::string::npos;
    if (!known)
        return Fail("a legacy mesh file of an unknown version: " + version);
    offsetCells_ = version[0] == '5';
    // The first line read is the free title and the second is the format line.
    if (!Line(line) || !Line(line))
        return Fail("a legacy mesh file without its header");
    const std::string form = Lower(line.substr(0, 6));
    // The first six characters, lowercased, decide the form, so BINARY and binary both select
    // binary values.
    binary_ = form == "binary";
    if (!binary_ && form.compare(0, 5, "ascii") != 0)
        return Fail("neither ASCII nor binary");
    std::string word;
    if (!Word(word) || Lower(word) != "dataset" || !Word(word) || Lower(word) != "polydata")
        return Fail("not a poly-data file");
    // Stops at the first recorded reason; reaching the end of the bytes with no reason returns the
    // empty string.
    while (why_.empty())
    {
        while (at_ < b_.size() && std::isspace(static_cast<unsigned char>(b_[at_])))
            ++at_;
        if (at_ >= b_.size())
            break;
        if (!Word(word))
            return Fail("a section that cannot be read");
        const std::string key = Lower(word);
        uint64_t n = 0;
        const ValueType* type = nullptr;
        if (key == "points")
        {
            if (pointsSeen_)
                return Fail("two point sections");
            // Fail keeps any more specific reason recorded while the section was being read.
            if (!Count(n) || !Type(type))
                return Fail("a " + key + " section cut short");
            points_ = n;
            pointsSeen_ = true;
            if (!Values(n * 3, *type, Role::Plain, 0, 3))
                return Fail("a " + key + " section cut short");
        }
        else if (key == "vertices" || key == "lines" || key == "polygons" || key == "triangle_strips")
        {
            if (!Cells())
                return Fail("a " + key + " section cut short");
        }
        else if (key == "point_data" || key == "cell_data")
        {
            if (!Count(n))
                return Fail("a " + key + " section cut short");
            // Cell data is compared with the cells of every cell section that comes before it.
            if (n != (key == "point_data" ? points_ : cells_))
                return Fail(key == "point_data" ? "point data of another count than the points"
                                                : "cell data of another count than the cells");
            if (!Attributes(n))
                return Fail("a " + key + " section cut short");
        }
        else if (key == "field")
        {
            if (!Field(kAnyTuples))
                return Fail("a " + key + " section cut short");
        }
        else
            return Fail("a section that the check does not know: " + word);
    }
    return why_;
}

// Offsets from 0 up to the connectivity's size, every index a point.
std::string CellsFault(vtkCellArray* cells, vtkIdType points)
{
    if (cells == nullptr)
        return std::string();
    vtkDataArray* offsets = cells->GetOffsetsArray();
    vtkDataArray* connectivity = cells->GetConnectivityArray();
    if (offsets == nullptr || connectivity == nullptr)
        return "a cell array without its offsets";
    const vtkIdType count = offsets->GetNumberOfTuples();
    const vtkIdType size = connectivity->GetNumberOfTuples();
    if (offsets->GetNumberOfComponents() != 1 || connectivity->GetNumberOfComponents() != 1)
        return "a cell array of several components";
    double last = 0;
    for (vtkIdType i = 0; i < count; ++i)
    {
        const double v = offsets->GetComponent(i, 0);
        // Applies the same offset rules as the file scan, reading the offsets as doubles from
        // whatever array type holds them.
        if ((i == 0 && v != 0) || v < last || v > double(size))
            return "cell offsets that run outside the connectivity";
        last = v;
    }
    if (count > 0 && last != double(size))
        return "cell offsets that run outside the connectivity";
    if (count == 0 && size != 0)
        return "connectivity without offsets";
    for (vtkIdType i = 0; i < size; ++i)
    {
        const double id = connectivity->GetComponent(i, 0);
        // Written as a negation so that a NaN id, for which both comparisons are false, is refused
        // too.
        if (!(id >= 0 && id < double(points)))
            return "a cell names a point that does not exist";
    }
    return std::string();
}

// Each non-null array in the set must hold exactly tuples tuples; what names the set in the
// reason.
std::string ArraysFault(vtkFieldData* data, vtkIdType tuples, const char* what)
{
    if (data == nullptr)
        return std::string();
    for (int i = 0; i < data->GetNumberOfArrays(); ++i)
    {
        vtkAbstractArray* array = data->GetAbstractArray(i);
        if (array != nullptr && array->GetNumberOfTuples() != tuples)
            return std::string(what) + " of another count than the mesh has";
    }
    return std::string();
}

} // namespace

std::string LegacyMeshFault(const std::string& bytes)
{
    return LegacyScan(bytes).Run();
}

std::string MeshFault(vtkPolyData* mesh)
{
    if (mesh == nullptr)
        return std::string();
    const vtkIdType points = mesh->GetNumberOfPoints();
    // Checks vertices, lines, polygons and strips in that order; the first fault found is
    // returned.
    for (vtkCellArray* cells : {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()})
    {
        const std::string why = CellsFault(cells, points);
        if (!why.empty())
            return why;
    }
    std::string why = ArraysFault(mesh->GetPointData(), points, "point data");
    if (why.empty())
        why = ArraysFault(mesh->GetCellData(), mesh->GetNumberOfCells(), "cell data");
    return why;
}
