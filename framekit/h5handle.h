// Small pieces shared by the code that talks to the HDF5 C library: owned handles, the process-wide
// lock, and reading texts and numbers from attributes and small datasets.
#pragma once

#include <hdf5.h>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace framekit::h5 {

// The HDF5 library may be built without thread safety, while the server reads frames and writes results
// from several threads: every call into the library holds this lock (one for the process) for its scope.
// The outermost lock of a thread clears that thread's error stack when it ends: a thread-safe library keeps
// an error stack per thread whose entries hold references that the thread's end does not give back, and
// with them left over the library cannot close at exit ("infinite loop closing library"). Read lastError()
// inside the scope.
class LibraryLock
{
public:
    LibraryLock();
    ~LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_lock;
};

// Silences the library's own printing of errors (we report them ourselves); cheap, call it before use.
void quietErrors();

// The most specific message of the library's error stack, or the empty text.
std::string lastError();

// A handle that closes itself; Close is the HDF5 function that ends its kind of object.
template <herr_t (*Close)(hid_t)> class Handle
{
public:
    Handle() = default;
    explicit Handle(hid_t id) : m_id(id) {}
    Handle(Handle &&other) noexcept : m_id(std::exchange(other.m_id, H5I_INVALID_HID)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_id = std::exchange(other.m_id, H5I_INVALID_HID);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(); }

    void reset()
    {
        if (m_id >= 0)
            Close(m_id);
        m_id = H5I_INVALID_HID;
    }
    hid_t get() const { return m_id; }
    bool valid() const { return m_id >= 0; }
    explicit operator bool() const { return valid(); }

private:
    hid_t m_id = H5I_INVALID_HID;
};

using File = Handle<H5Fclose>;
using Group = Handle<H5Gclose>;
using Dataset = Handle<H5Dclose>;
using Space = Handle<H5Sclose>;
using Type = Handle<H5Tclose>;
using Plist = Handle<H5Pclose>;
using Attribute = Handle<H5Aclose>;
using Object = Handle<H5Oclose>;

// Whether `path` names something reachable in `file` (every link on the way exists and resolves).
bool exists(hid_t file, const std::string &path);
// The object at `path` is a group / a dataset.
bool isGroup(hid_t file, const std::string &path);
bool isDataset(hid_t file, const std::string &path);

// The file an external link at `path` points to, or nothing when it is no external link.
std::optional<std::string> externalLinkFile(hid_t file, const std::string &path);

// A text attribute of the object at `path` (fixed or variable length), or nothing.
std::optional<std::string> textAttribute(hid_t file, const std::string &path, const char *name);
// The first element of a numeric dataset, as a double, with its "units" attribute (empty when none).
std::optional<std::pair<double, std::string>> numberWithUnits(hid_t file, const std::string &path);

} // namespace framekit::h5
