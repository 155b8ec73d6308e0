// Finds the frames of a data folder: those present at the start first (oldest first), then new arrivals, each
// handed out once its size has stopped changing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ombrix::jobs {

// Watches one folder (not its subfolders) through inotify, with a periodic full listing as a safety net for file
// systems that do not report changes (NFS). A frame already handed out is handed out again when its identity
// (inode, size, modification time) changes: new content under a name already processed. Not thread-safe: one
// job thread owns it.
class FolderWatcher
{
public:
    using Clock = std::chrono::steady_clock;
    // `ignore` names files that are not frames (the server's own outputs).
    FolderWatcher(std::string folder, std::chrono::milliseconds stableFor,
                  std::function<bool(const std::string &name)> ignore);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher &) = delete;
    FolderWatcher &operator=(const FolderWatcher &) = delete;

    // Looks at the folder again; false when the folder is gone.
    bool poll();
    // The next frame whose size has been stable long enough, as a full path; nothing when none is ready.
    std::optional<std::string> next();
    // Whether next() would give a frame now.
    bool ready() const;
    // Hands a file back that could not be read whole yet: it is offered again after `retryAfter`. False (and the
    // file is dropped) when it has not changed for `giveUpAfter`: a damaged file rather than one being written.
    bool retry(const std::string &path, std::chrono::milliseconds retryAfter, std::chrono::milliseconds giveUpAfter);
    // Drops a file that was deleted before it could be read.
    void forget(const std::string &path);
    // Frame files known in the folder so far (handed out or not).
    std::size_t known() const { return m_known; }
    // Of those, the HDF5 stack files (whose frames are counted apart).
    std::size_t knownStacks() const { return m_knownStacks; }
    // Waits up to `timeout` for a change in the folder (returns early on one).
    void wait(std::chrono::milliseconds timeout) const;

private:
    struct Entry
    {
        std::int64_t size = -1;
        std::int64_t mtimeNs = 0;
        std::uint64_t inode = 0;
        Clock::time_point changedAt;
        Clock::time_point notBefore;
        bool done = false;
        bool gaveUp = false;     // dropped as unreadable: offered again when it changes
        std::uint64_t order = 0; // arrival order; ties broken by name
    };
    bool isFrameName(const std::string &name) const;
    void see(const std::string &name, bool initial);
    void rescan(bool initial);
    void readEvents();

    std::string m_folder;
    std::chrono::milliseconds m_stableFor;
    std::function<bool(const std::string &)> m_ignore;
    int m_inotify = -1;
    bool m_gone = false;
    std::unordered_map<std::string, Entry> m_entries;
    std::vector<std::string> m_pending; // names not handed out yet, in the order to hand them out
    std::size_t m_known = 0, m_knownStacks = 0;
    std::uint64_t m_nextOrder = 0;
    Clock::time_point m_lastRescan;
};

} // namespace ombrix::jobs
