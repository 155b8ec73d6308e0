/*
 * Small wrappers over the HDF5 C API that create one named object, fill it, and report failure as
 * false or as an empty handle. HDF5 refuses to create a name that is already taken, so these
 * helpers cannot replace an existing group, attribute or dataset. growingDataset() and appendRow()
 * work as a pair: the first makes a chunked dataset without rows, the second sets its length and
 * writes one row, and both must be given the same width.
 */
#include "h5write.h"

#include <algorithm>

namespace ombrix::nexus::h5w {

namespace {

using framekit::h5::Attribute;
using framekit::h5::Plist;
using framekit::h5::Space;
using framekit::h5::Type;

// Variable-length UTF-8 text, the string type NeXus readers (h5py, silx) expect.
Type textType()
{
    Type type(H5Tcopy(H5T_C_S1));
    H5Tset_size(type.get(), H5T_VARIABLE);
    H5Tset_cset(type.get(), H5T_CSET_UTF8);
    return type;
}

} // namespace

// If a class attribute cannot be written the caller gets an empty handle, but the new group stays
// linked in the file, so a second call with that name fails.
Group makeGroup(hid_t parent, const char *name, const char *nxClass, const char *canSasClass)
{
    Group group(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (group && !(textAttribute(group.get(), "NX_class", nxClass) &&
                   (!canSasClass || textAttribute(group.get(), "canSAS_class", canSasClass))))
        group.reset();
    return group;
}

// In memory a variable-length string is a char pointer, so H5Awrite gets the address of that
// pointer. The stored text ends at the first NUL in `value`.
bool textAttribute(hid_t object, const char *name, const std::string &value)
{
    Type type = textType();
    Space space(H5Screate(H5S_SCALAR));
    Attribute attr(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    const char *text = value.c_str();
    return attr && H5Awrite(attr.get(), type.get(), &text) >= 0;
}

bool textArrayAttribute(hid_t object, const char *name, const std::vector<std::string> &values)
{
    Type type = textType();
    const hsize_t count = values.size();
    Space space(H5Screate_simple(1, &count, nullptr));
    Attribute attr(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    std::vector<const char *> texts;
    for (const std::string &v : values)
        texts.push_back(v.c_str());
    return attr && H5Awrite(attr.get(), type.get(), texts.data()) >= 0;
}

bool integerAttribute(hid_t object, const char *name, long long value)
{
    Space space(H5Screate(H5S_SCALAR));
    Attribute attr(H5Acreate2(object, name, H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    return attr && H5Awrite(attr.get(), H5T_NATIVE_LLONG, &value) >= 0;
}

bool textField(hid_t group, const char *name, const std::string &value)
{
    Type type = textType();
    Space space(H5Screate(H5S_SCALAR));
    Dataset set(H5Dcreate2(group, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    const char *text = value.c_str();
    return set && H5Dwrite(set.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &text) >= 0;
}

bool numberField(hid_t group, const char *name, std::span<const double> values, const std::string &units)
{
    const hsize_t count = values.size();
    Space space(H5Screate_simple(1, &count, nullptr));
    Dataset set(H5Dcreate2(group, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    return set && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0 &&
           textAttribute(set.get(), "units", units);
}

Dataset growingDataset(hid_t group, const char *name, hid_t type, std::size_t width)
{
    // With rank 1 HDF5 reads just the first entry of the size arrays below.
    const int rank = width ? 2 : 1;
    const hsize_t start[2] = {0, width}, most[2] = {H5S_UNLIMITED, width};
    // Rows of a few hundred kilobytes at most per chunk: small series stay small, long ones need few chunks.
    const hsize_t rowsPerChunk = std::clamp<hsize_t>(hsize_t(32768) / std::max<hsize_t>(width, 1), 1, 64);
    // Width 1000 gives 32 rows per chunk, width 100 is held at 64, and any width above 16384 gives
    // one row. An unlimited dimension needs a chunked layout.
    const hsize_t chunk[2] = {rowsPerChunk, std::max<hsize_t>(width, 1)};
    Space space(H5Screate_simple(rank, start, most));
    Plist create(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_chunk(create.get(), rank, chunk);
    return Dataset(H5Dcreate2(group, name, type, space.get(), H5P_DEFAULT, create.get(), H5P_DEFAULT));
}

bool appendRow(hid_t dataset, hid_t type, std::size_t width, std::size_t at, const void *row)
{
    const int rank = width ? 2 : 1;
    // An extent of at + 1 also shortens a longer dataset. If row `at` is already the last one, the
    // length stays and the row is overwritten.
    const hsize_t size[2] = {at + 1, width}, start[2] = {at, 0}, count[2] = {1, width};
    if (H5Dset_extent(dataset, size) < 0)
        return false;
    // Fetched after the resize, because a space taken earlier would keep the old extent and not
    // contain row `at`.
    Space file(H5Dget_space(dataset));
    H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
    Space memory(H5Screate_simple(rank, count, nullptr));
    return H5Dwrite(dataset, type, memory.get(), file.get(), H5P_DEFAULT, row) >= 0;
}

} // namespace ombrix::nexus::h5w
