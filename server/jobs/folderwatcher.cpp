#include "folderwatcher.h"

#include "framekit.h"
#include "h5stack.h"
#include "textutil.h"

#include <algorithm>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::jobs {

namespace {

// A full listing this often even when inotify reports nothing, for folders on network file systems.
constexpr std::chrono::milliseconds kRescanInterval{2000};

} // namespace

FolderWatcher::FolderWatcher(std::string folder, std::chrono::milliseconds stableFor,
                             std::function<bool(const std::string &)> ignore)
    : m_folder(std::move(folder)), m_stableFor(stableFor), m_ignore(std::move(ignore))
{
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0 && inotify_add_watch(m_inotify, m_folder.c_str(),
                                            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB |
                                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        ::close(m_inotify);
        m_inotify = -1;
    }
    rescan(true);
}

FolderWatcher::~FolderWatcher()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

bool FolderWatcher::isFrameName(const std::string &name) const
{
    if (name.empty() || name.front() == '.' || ombrix::text::endsWithNoCase(name, ".msk"))
        return false;
    bool frame = framekit::isStackName(name);
    for (const std::string &ext : framekit::extensions())
        frame = frame || ombrix::text::endsWithNoCase(name, ext);
    return frame && (!m_ignore || !m_ignore(name));
}

void FolderWatcher::see(const std::string &name, bool initial)
{
    if (!isFrameName(name))
        return;
    struct stat st;
    const std::string path = m_folder + "/" + name;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const std::int64_t mtime = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const auto now = Clock::now();
    auto [it, added] = m_entries.try_emplace(name);
    Entry &e = it->second;
    if (added) {
        ++m_known;
        m_knownStacks += framekit::isStackName(name) ? 1 : 0;
        e.order = initial ? 0 : ++m_nextOrder;
        e.size = st.st_size;
        e.mtimeNs = mtime;
        e.inode = st.st_ino;
        // Files present at the start count as settled already: they are taken at once, oldest first.
        e.changedAt = initial ? now - m_stableFor : now;
        m_pending.push_back(name);
        return;
    }
    if (e.size != st.st_size || e.mtimeNs != mtime || e.inode != st.st_ino) {
        e.size = st.st_size;
        e.mtimeNs = mtime;
        e.inode = st.st_ino;
        e.changedAt = now;
        e.notBefore = {};
        if (e.done) {
            // Given up on, or processed already and since replaced: it is a new frame under an old name.
            e.gaveUp = false;
            e.done = false;
            e.order = ++m_nextOrder;
            m_pending.push_back(name);
        }
    }
}

void FolderWatcher::rescan(bool initial)
{
    m_lastRescan = Clock::now();
    DIR *dir = ::opendir(m_folder.c_str());
    if (!dir) {
        m_gone = true;
        return;
    }
    const std::size_t before = m_pending.size();
    std::unordered_set<std::string> present;
    while (dirent *d = ::readdir(dir)) {
        if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN && d->d_type != DT_LNK)
            continue;
        const std::string name = d->d_name;
        present.insert(name);
        see(name, initial);
    }
    ::closedir(dir);
    // Frames already handed out and deleted since (a detector that keeps only the latest files) are forgotten,
    // so the table stays as small as the folder on long runs; "all" keeps counting them.
    std::erase_if(m_entries, [&](const auto &entry) {
        return entry.second.done && !entry.second.gaveUp && !present.count(entry.first);
    });
    if (initial) {
        // Oldest modification first, then by name.
        std::sort(m_pending.begin() + std::ptrdiff_t(before), m_pending.end(), [this](const auto &a, const auto &b) {
            const Entry &ea = m_entries[a], &eb = m_entries[b];
            return ea.mtimeNs != eb.mtimeNs ? ea.mtimeNs < eb.mtimeNs : a < b;
        });
    }
}

void FolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buffer + i);
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                m_gone = true;
            else if (ev->len > 0 && !(ev->mask & IN_ISDIR))
                see(ev->name, false);
            i += ssize_t(sizeof(inotify_event) + ev->len);
        }
    }
}

bool FolderWatcher::poll()
{
    if (m_inotify >= 0)
        readEvents();
    if (Clock::now() - m_lastRescan >= kRescanInterval || m_inotify < 0)
        rescan(false);
    if (!m_gone) {
        // A folder renamed away or replaced is gone for this job too.
        struct stat st;
        m_gone = ::stat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    }
    // Pending files are looked at again, since a writer may append without inotify telling us (NFS).
    for (const std::string &name : m_pending)
        see(name, false);
    return !m_gone;
}

bool FolderWatcher::ready() const
{
    const auto now = Clock::now();
    return std::any_of(m_pending.begin(), m_pending.end(), [&](const std::string &name) {
        const Entry &e = m_entries.at(name);
        return now - e.changedAt >= m_stableFor && now >= e.notBefore;
    });
}

std::optional<std::string> FolderWatcher::next()
{
    const auto now = Clock::now();
    // Files present at the start keep their sorted order; new arrivals follow in arrival order.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        Entry &e = m_entries[*it];
        if (now - e.changedAt >= m_stableFor && now >= e.notBefore) {
            e.done = true;
            std::string path = m_folder + "/" + *it;
            m_pending.erase(it);
            return path;
        }
    }
    return std::nullopt;
}

bool FolderWatcher::retry(const std::string &path, std::chrono::milliseconds retryAfter,
                          std::chrono::milliseconds giveUpAfter)
{
    const std::string name = path.substr(m_folder.size() + 1);
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    it->second.done = false; // so that a change seen now does not queue it a second time
    see(name, false);
    if (Clock::now() - it->second.changedAt >= giveUpAfter) {
        it->second.done = true;
        it->second.gaveUp = true;
        return false;
    }
    it->second.notBefore = Clock::now() + retryAfter;
    m_pending.insert(m_pending.begin(), name);
    return true;
}

void FolderWatcher::forget(const std::string &path)
{
    const std::string name = path.substr(m_folder.size() + 1);
    std::erase(m_pending, name);
    if (m_entries.erase(name)) {
        --m_known;
        m_knownStacks -= framekit::isStackName(name) ? 1 : 0;
    }
}

void FolderWatcher::wait(std::chrono::milliseconds timeout) const
{
    if (m_inotify < 0) {
        ::usleep(useconds_t(timeout.count() * 1000));
        return;
    }
    pollfd p{m_inotify, POLLIN, 0};
    ::poll(&p, 1, int(timeout.count()));
}

} // namespace ombrix::jobs
