/*
 * Publishes numbered frame files into a folder and deletes old ones once outputs show that they
 * have been processed. makeRoom is meant to be asked before each publish, which does not check the
 * limit itself. Frames and outputs are matched only by the index in their names, which frameName
 * writes and indexOf reads back. Only publish adds to the list of written frames, so frames from
 * elsewhere do not count towards the limit.
 */
#include "framefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace ombrix::demo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigits = 6;
constexpr std::string_view kExtension = ".edf";

// Calls visit(entry, inFrameFolder) for each entry of the frame folder but its subfolders, and for each entry of
// those subfolders, where the outputs of the frames go.
template <class Visit> void visitFolder(const fs::path &folder, Visit visit)
{
    // A folder that cannot be opened yields no entries, so it counts as empty. The search goes one
    // level down and no deeper.
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        std::error_code typeError;
        if (!entry.is_directory(typeError)) {
            visit(entry, true);
            continue;
        }
        std::error_code subError;
        for (const fs::directory_entry &output : fs::directory_iterator(entry.path(), subError))
            visit(output, false);
    }
}

} // namespace

// The bytes go to a ".part" file in staging and get their final name by a rename, so a program
// watching the folder does not meet a half-written file. Both folders must be on one file system,
// or the rename fails.
std::string writeAtomically(const fs::path &path, const fs::path &staging, std::string_view bytes)
{
    const fs::path temporary = staging / (path.filename().string() + ".part");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return "cannot create " + temporary.string() + ": " + std::strerror(errno);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, because buffered bytes may fail to reach the disk only now.
        file.close();
        if (!file) {
            // Copied before the removal below, which may change errno.
            const std::string reason = std::strerror(errno);
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return "cannot write " + temporary.string() + ": " + reason;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot move " + temporary.string() + " to " + path.string() + ": " + error.message();
    }
    return {};
}

// At least one frame is kept: with a limit of 0, makeRoom would look at the front of an empty
// list.
FrameFolder::FrameFolder(fs::path folder, fs::path staging, std::string kind, std::size_t keep)
    : m_folder(std::move(folder)), m_staging(std::move(staging)), m_kind(std::move(kind)), m_keep(keep < 1 ? 1 : keep)
{}

// Index 42 of kind "saxs" gives "saxs_000042.edf". Indexes must stay below 1000000, as indexOf
// refuses a name with a seventh digit.
std::string FrameFolder::frameName(std::size_t index) const
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*zu", int(kDigits), index);
    return m_kind + "_" + digits + std::string(kExtension);
}

// Accepts whatever follows the six digits unless it is another digit, so "saxs_000042.edf" and
// "saxs_000042.dat" both give 42. The length is tested first, which keeps the later accesses
// inside the name.
std::optional<std::size_t> FrameFolder::indexOf(std::string_view fileName) const
{
    const std::size_t prefix = m_kind.size() + 1;
    if (fileName.size() < prefix + kDigits || fileName.substr(0, m_kind.size()) != m_kind ||
        fileName[m_kind.size()] != '_')
        return std::nullopt;
    std::size_t index = 0;
    for (const char c : fileName.substr(prefix, kDigits)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        index = index * 10 + std::size_t(c - '0');
    }
    // "saxs_0000123.dat" belongs to no frame of ours.
    if (fileName.size() > prefix + kDigits && fileName[prefix + kDigits] >= '0' && fileName[prefix + kDigits] <= '9')
        return std::nullopt;
    return index;
}

std::optional<std::size_t> FrameFolder::newestProcessed() const
{
    std::optional<std::size_t> newest;
    // The highest index wins, whatever the order in which the directory lists its entries. A file
    // named like a frame still counts as an output when it lies in a subfolder.
    const auto consider = [&](const fs::directory_entry &entry, bool inFrameFolder) {
        std::error_code error;
        if (!entry.is_regular_file(error))
            return;
        const std::string name = entry.path().filename().string();
        const std::optional<std::size_t> index = indexOf(name);
        // In the frame folder itself the frames are not outputs.
        if (!index || (inFrameFolder && name == frameName(*index)))
            return;
        if (!newest || *index > *newest)
            newest = index;
    };
    visitFolder(m_folder, consider);
    return newest;
}

void FrameFolder::removeFrameAndOutputs(std::size_t index)
{
    visitFolder(m_folder, [&](const fs::directory_entry &entry, bool) {
        // indexOf gives nullopt for a foreign name, which equals no index, so such files stay.
        if (indexOf(entry.path().filename().string()) == index) {
            std::error_code error;
            fs::remove(entry.path(), error);
        }
    });
}

// True when one more frame may be published; false when the limit is reached and the oldest frame
// has no output yet, so the caller has to try again later.
bool FrameFolder::makeRoom()
{
    if (m_written.size() < m_keep)
        return true;
    const std::optional<std::size_t> processed = newestProcessed();
    if (!processed || m_written.front() > *processed)
        return false;
    // An output of a later frame also counts for the earlier ones. With a limit of 3, frames 5, 6
    // and 7 written and 6 the newest processed, only 5 goes: two are left and the loop stops.
    while (m_written.size() >= m_keep && m_written.front() <= *processed) {
        removeFrameAndOutputs(m_written.front());
        m_written.pop_front();
    }
    return true;
}

std::string FrameFolder::publish(std::size_t index, std::string_view bytes)
{
    std::string error = writeAtomically(m_folder / frameName(index), m_staging, bytes);
    // Recorded only after the rename, so a failed frame takes up no place. makeRoom relies on
    // indexes being published in rising order, as it takes the front for the oldest.
    if (error.empty())
        m_written.push_back(index);
    return error;
}

} // namespace ombrix::demo
