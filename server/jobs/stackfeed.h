// Frames of HDF5 stacks in a watched data folder, handed out one by one in order as frames of their own: a
// detector's master file with the data files it links to, and stack files without a master. A data file of a
// master is read through the master (whose pixel mask applies), never on its own nor twice; a stack that grows
// (frames appended, new data files of its master) gives its new frames when the watcher hands it out again.
// Stacks are closed between updates, so that their writer can open them again.
#pragma once

#include "framekit.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::jobs {

class StackFeed
{
public:
    StackFeed();
    ~StackFeed();
    StackFeed(const StackFeed &) = delete;
    StackFeed &operator=(const StackFeed &) = delete;

    // Whether a file the folder watcher hands out is read here.
    static bool isStack(const std::string &path);

    // Opens the stack that `path` belongs to again, to see what its writer added. "" or why it cannot be read
    // now (still being written, damaged, not a regular file).
    std::string update(const std::string &path);

    struct Frame
    {
        std::string address;   // "FILE::[N]": the frame for the clients and the outputs' headers
        std::string stem;      // the name of its outputs: the stack's name and the frame number
        std::string series;    // the stack's name
        std::size_t index = 0; // N
        framekit::Image image; // pixels of the detector's mask and saturated ones as NaN
        std::string error;     // why the frame cannot be read (then no image)
    };
    // Whether the last update left frames not handed out yet.
    bool hasFrame() const;
    // The next of those frames, counted as handed out; the stack is closed after its last one.
    Frame next();

    // Frames of all stacks seen so far.
    std::size_t frameCount() const;

    // The masters whose next data file has been missing or unreadable for `after` since the stack last gave
    // new frames, each with the reason; a stack is listed once, then again only after its files came in.
    std::vector<std::pair<std::string, std::string>> overdue(std::chrono::milliseconds after);

private:
    struct Progress
    {
        std::size_t next = 0, frames = 0;
        std::uint64_t inode = 0;
        std::string pending; // why the master's next data file is not in
        std::chrono::steady_clock::time_point pendingSince;
        bool reported = false;
    };
    struct Open;
    std::map<std::string, Progress> m_stacks; // by the file opened: a master or a stack file
    std::unique_ptr<Open> m_open;             // the stack of the last update while it has frames to give
};

// "NAME_data_NNNNNN.h5" of a detector with its "NAME_master.h5" beside it: the master's path, else "".
std::string masterOf(const std::string &path);

} // namespace ombrix::jobs
