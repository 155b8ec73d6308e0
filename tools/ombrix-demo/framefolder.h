// The folder into which the demo detector writes the frames of one job kind, and how it keeps the disk bounded.
//
// Frames are named <kind>_<six digits>.edf. Each is written under a temporary name in a staging folder beside
// the frame folders and renamed into place, so a folder watcher never sees half a frame.
//
// Bounding the disk: at most `keep` frames stay in the folder. The oldest one may go only once the server has
// processed it, which the demo learns from the server's output files: the server writes the 1-D pattern of
// frame <kind>_000123.edf as a file whose name begins with "<kind>_000123" into the frame folder or a subfolder
// of it ("Subfolder" in the client), and it processes frames oldest first, so every frame up to the newest
// index with an output is done (a frame the server skipped has none, and must not hold the demo up). When the
// oldest frame is not processed yet (no job runs, or the server is behind), the demo writes no new frame
// instead of deleting one the server has not seen: the folder then holds `keep` frames at most, whatever
// happens. A frame is deleted together with its outputs, so the outputs stay bounded too.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::demo {

class FrameFolder
{
public:
    // `folder` receives the frames; `staging` (on the same file system) the files being written.
    FrameFolder(std::filesystem::path folder, std::filesystem::path staging, std::string kind, std::size_t keep);

    const std::filesystem::path &folder() const { return m_folder; }
    std::string frameName(std::size_t index) const;

    // True when a new frame may be written now: fewer than `keep` frames are waiting, or the oldest has been
    // processed and was deleted to make room.
    bool makeRoom();
    // Writes frame `index` (its bytes) atomically; an empty text on success, else the reason.
    std::string publish(std::size_t index, std::string_view bytes);

    // The highest frame index with an output of the server, or nothing.
    std::optional<std::size_t> newestProcessed() const;

private:
    std::optional<std::size_t> indexOf(std::string_view fileName) const;
    void removeFrameAndOutputs(std::size_t index);

    std::filesystem::path m_folder, m_staging;
    std::string m_kind;
    std::size_t m_keep;
    std::deque<std::size_t> m_written; // frames on disk, oldest first
};

// Atomically replaces `path` with `bytes` through a temporary file in `staging`; an empty text or the reason.
std::string writeAtomically(const std::filesystem::path &path, const std::filesystem::path &staging,
                            std::string_view bytes);

} // namespace ombrix::demo
