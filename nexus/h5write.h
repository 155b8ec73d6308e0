// Writing the pieces of a NeXus file with the HDF5 C library: groups with their classes, text and number
// fields, attributes, and two-dimensional datasets that grow by rows.
#pragma once

#include "h5handle.h"

#include <span>
#include <string>
#include <vector>

namespace ombrix::nexus::h5w {

using framekit::h5::Dataset;
using framekit::h5::Group;

// A group with @NX_class and, when given, @canSAS_class.
Group makeGroup(hid_t parent, const char *name, const char *nxClass, const char *canSasClass = nullptr);

bool textAttribute(hid_t object, const char *name, const std::string &value);
bool textArrayAttribute(hid_t object, const char *name, const std::vector<std::string> &values);
bool integerAttribute(hid_t object, const char *name, long long value);

bool textField(hid_t group, const char *name, const std::string &value);
// A 1-D float64 dataset with @units.
bool numberField(hid_t group, const char *name, std::span<const double> values, const std::string &units);

// Datasets of [rows, width] elements (width 0: [rows]) that start empty and grow by one row.
Dataset growingDataset(hid_t group, const char *name, hid_t type, std::size_t width);
// Writes `row` (width elements of `type`, or one text for a variable-length string type) at row `at`,
// growing the dataset to at + 1 rows.
bool appendRow(hid_t dataset, hid_t type, std::size_t width, std::size_t at, const void *row);

} // namespace ombrix::nexus::h5w
