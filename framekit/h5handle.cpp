/*
 * Puts the HDF5 C library behind one process-wide lock and answers questions about a file's paths,
 * links, texts and numbers. The lookups do not take the lock themselves, so a caller holds a
 * LibraryLock around them. They report failure as false or an empty optional; lastError() gives
 * the library's own words, but only until the thread's outermost lock goes, which clears the error
 * stack. Most lookups go through exists() first, so a missing path ends there.
 */
#include "h5handle.h"

#include <vector>

namespace framekit::h5 {

namespace {

// Recursive, so that a function holding the lock can call another that takes it on the same
// thread.
std::recursive_mutex &libraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

thread_local int lockDepth = 0;

} // namespace

LibraryLock::LibraryLock() : m_lock(libraryMutex())
{
    ++lockDepth;
}

// Leaving an inner lock (depth 2 to 1) keeps the errors for the outer holder; 1 to 0 clears them.
// This body runs before m_lock is destroyed, so the clearing still happens under the mutex.
LibraryLock::~LibraryLock()
{
    if (--lockDepth == 0)
        H5Eclear2(H5E_DEFAULT);
}

// Stops only the automatic printing; errors still reach the stack that lastError() walks.
void quietErrors()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

std::string lastError()
{
    std::string text;
    // The upward walk starts at the innermost error, so the first description kept is the most
    // specific one. Returning 0 lets the walk run on, and later entries find `out` filled.
    auto first = [](unsigned, const H5E_error2_t *entry, void *data) -> herr_t {
        auto &out = *static_cast<std::string *>(data);
        if (out.empty() && entry && entry->desc)
            out = entry->desc;
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, first, &text);
    return text;
}

bool exists(hid_t file, const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path == "/")
        return true;
    // H5Lexists wants every link before the last to exist: walk the path one level at a time.
    std::size_t at = 1;
    // "/entry/data" is tested as "/entry", then as "/entry/data"; `at` is then 12, past the size
    // of 11, and the loop ends.
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        const std::string prefix = path.substr(0, next);
        // A soft or external link can exist while its target does not, so the object is asked for
        // as well.
        if (H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0 ||
            H5Oexists_by_name(file, prefix.c_str(), H5P_DEFAULT) <= 0)
            return false;
        at = next + 1;
    }
    return true;
}

// Looks at the link itself and not through it, so it also answers when the target file is missing.
// The name comes back as stored in the link.
std::optional<std::string> externalLinkFile(hid_t file, const std::string &path)
{
    H5L_info_t info;
    if (H5Lexists(file, path.c_str(), H5P_DEFAULT) <= 0 || H5Lget_info(file, path.c_str(), &info, H5P_DEFAULT) < 0 ||
        info.type != H5L_TYPE_EXTERNAL || info.u.val_size == 0 || info.u.val_size > 65536)
        return std::nullopt;
    std::vector<char> value(info.u.val_size);
    const char *target = nullptr, *object = nullptr;
    unsigned flags = 0;
    if (H5Lget_val(file, path.c_str(), value.data(), value.size(), H5P_DEFAULT) < 0 ||
        H5Lunpack_elink_val(value.data(), value.size(), &flags, &target, &object) < 0 || !target)
        return std::nullopt;
    // `target` points into `value`, so the name is copied out before that buffer goes.
    return std::string(target);
}

namespace {

std::optional<H5O_type_t> objectType(hid_t file, const std::string &path)
{
    if (!exists(file, path))
        return std::nullopt;
    H5O_info_t info;
    if (H5Oget_info_by_name(file, path.c_str(), &info, H5P_DEFAULT) < 0)
        return std::nullopt;
    return info.type;
}

// A text held by an attribute or dataset of string type with a scalar or one-element space.
template <class ReadFixed, class ReadVariable>
std::optional<std::string> readText(hid_t type, hid_t space, ReadFixed readFixed, ReadVariable readVariable)
{
    if (H5Tget_class(type) != H5T_STRING || H5Sget_simple_extent_npoints(space) != 1)
        return std::nullopt;
    if (H5Tis_variable_str(type) > 0) {
        Type memory(H5Tcopy(H5T_C_S1));
        H5Tset_size(memory.get(), H5T_VARIABLE);
        // HDF5 does not convert between character sets, so the memory type must have the stored
        // one.
        H5Tset_cset(memory.get(), H5Tget_cset(type));
        char *value = nullptr;
        if (readVariable(memory.get(), &value) < 0 || !value)
            return std::nullopt;
        std::string text(value);
        H5free_memory(value);
        return text;
    }
    const std::size_t size = H5Tget_size(type);
    if (size == 0 || size > (1u << 20))
        return std::nullopt;
    Type memory(H5Tcopy(type));
    // A fixed-size text may fill its field with no ending null, so one more byte supplies it: a
    // 4-byte "mrad" ends at the fifth. Null padding is dropped by the conversion below, space
    // padding stays.
    std::vector<char> buffer(size + 1, '\0');
    if (readFixed(memory.get(), buffer.data()) < 0)
        return std::nullopt;
    return std::string(buffer.data());
}

} // namespace

bool isGroup(hid_t file, const std::string &path)
{
    // An empty optional equals no type, so a missing path gives false.
    return objectType(file, path) == H5O_TYPE_GROUP;
}

bool isDataset(hid_t file, const std::string &path)
{
    return objectType(file, path) == H5O_TYPE_DATASET;
}

std::optional<std::string> textAttribute(hid_t file, const std::string &path, const char *name)
{
    if (!exists(file, path) || H5Aexists_by_name(file, path.c_str(), name, H5P_DEFAULT) <= 0)
        return std::nullopt;
    Attribute attr(H5Aopen_by_name(file, path.c_str(), name, H5P_DEFAULT, H5P_DEFAULT));
    if (!attr)
        return std::nullopt;
    Type type(H5Aget_type(attr.get()));
    Space space(H5Aget_space(attr.get()));
    return readText(
        type.get(), space.get(), [&](hid_t memory, char *buffer) { return H5Aread(attr.get(), memory, buffer); },
        [&](hid_t memory, char **value) { return H5Aread(attr.get(), memory, value); });
}

std::optional<std::pair<double, std::string>> numberWithUnits(hid_t file, const std::string &path)
{
    if (!isDataset(file, path))
        return std::nullopt;
    Dataset set(H5Dopen2(file, path.c_str(), H5P_DEFAULT));
    if (!set)
        return std::nullopt;
    Type type(H5Dget_type(set.get()));
    const H5T_class_t kind = H5Tget_class(type.get());
    if (kind != H5T_INTEGER && kind != H5T_FLOAT)
        return std::nullopt;
    Space space(H5Dget_space(set.get()));
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    // The lower bound also catches a negative error result and makes values[0] valid; the upper
    // one holds the buffer to 1048576 doubles, 8 MiB.
    if (count < 1 || count > (1 << 20))
        return std::nullopt;
    std::vector<double> values(static_cast<std::size_t>(count));
    if (H5Dread(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        return std::nullopt;
    // Only the first element is given, though the whole dataset was read. Missing units become an
    // empty text and do not lose the number.
    return std::pair{values[0], textAttribute(file, path, "units").value_or(std::string())};
}

} // namespace framekit::h5
