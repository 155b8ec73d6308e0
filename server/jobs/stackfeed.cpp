#include "stackfeed.h"

#include "h5stack.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::jobs {

namespace fs = std::filesystem;

struct StackFeed::Open
{
    std::string path;
    framekit::FrameStack stack;
    NdArray mask; // the detector's pixel mask, empty without one
};

namespace {

// The identity of the regular file at `path`, 0 when it is none. Opened without blocking, as a FIFO or a
// device must not stop the job before the HDF5 library opens the file.
std::uint64_t regularFileInode(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::uint64_t(st.st_ino) : 0;
}

// The frame with the pixels the detector masks and those at its saturation value as NaN, so that integration
// leaves them out; the frame as read when it has none of them.
NdArray blanked(NdArray frame, const NdArray &mask)
{
    std::optional<NdArray> saturated = framekit::blankSaturated(frame, mask);
    if (mask.size() != frame.size())
        return saturated ? std::move(*saturated) : std::move(frame);
    NdArray out = saturated ? std::move(*saturated) : frame.astype(DType::Float64);
    double *p = out.data<double>();
    for (std::size_t k = 0; k < out.size(); ++k)
        if (mask.valueAt(k) != 0)
            p[k] = std::numeric_limits<double>::quiet_NaN();
    return out;
}

} // namespace

StackFeed::StackFeed() = default;
StackFeed::~StackFeed() = default;

bool StackFeed::isStack(const std::string &path)
{
    return framekit::isStackName(fs::path(path).filename().string());
}

std::string masterOf(const std::string &path)
{
    static const std::regex dataFile(R"((.+)_data_\d{6}\.h5)");
    std::smatch match;
    const std::string name = fs::path(path).filename().string();
    if (!std::regex_match(name, match, dataFile))
        return {};
    const std::string master = (fs::path(path).parent_path() / (match[1].str() + "_master.h5")).string();
    std::error_code ec;
    return fs::is_regular_file(master, ec) ? master : std::string();
}

std::string StackFeed::update(const std::string &path)
{
    const std::string master = masterOf(path);
    const std::string file = master.empty() ? path : master;
    m_open.reset();
    const std::uint64_t inode = regularFileInode(file);
    if (!inode)
        return "it is not a regular file";
    Progress &progress = m_stacks[file];
    if (progress.inode != inode) {
        progress = Progress(); // a new file under the name: its frames are new too
        progress.inode = inode;
    }
    auto opened = framekit::FrameStack::open(file);
    if (auto *error = std::get_if<std::string>(&opened))
        return *error;
    auto &stack = std::get<framekit::FrameStack>(opened);
    const std::size_t before = progress.frames;
    progress.frames = stack.frameCount();
    if (stack.pending().empty()) {
        progress.pending.clear();
        progress.reported = false;
    } else {
        // While a detector fills one data file, the next is not there yet: the wait counts from the last frame.
        if (progress.pending.empty() || progress.frames != before)
            progress.pendingSince = std::chrono::steady_clock::now();
        progress.pending = stack.pending();
    }
    if (progress.next < progress.frames) {
        NdArray mask = stack.pixelMask();
        m_open.reset(new Open{file, std::move(stack), std::move(mask)});
    }
    return {};
}

bool StackFeed::hasFrame() const
{
    if (!m_open)
        return false;
    const Progress &progress = m_stacks.at(m_open->path);
    return progress.next < progress.frames;
}

StackFeed::Frame StackFeed::next()
{
    Progress &progress = m_stacks.at(m_open->path);
    const std::size_t index = progress.next++;
    Frame out;
    out.address = m_open->path + "::[" + std::to_string(index) + "]";
    char number[32];
    std::snprintf(number, sizeof number, "_%06zu", index);
    out.series = framekit::stackName(m_open->path);
    out.stem = out.series + number;
    out.index = index;
    auto frame = m_open->stack.frame(index);
    if (auto *error = std::get_if<std::string>(&frame)) {
        out.error = *error;
    } else {
        out.image.format = "HDF5";
        out.image.header = m_open->stack.header();
        out.image.array = blanked(std::get<NdArray>(std::move(frame)), m_open->mask);
    }
    if (progress.next >= progress.frames)
        m_open.reset();
    return out;
}

std::vector<std::pair<std::string, std::string>> StackFeed::overdue(std::chrono::milliseconds after)
{
    std::vector<std::pair<std::string, std::string>> out;
    const auto now = std::chrono::steady_clock::now();
    for (auto &[file, progress] : m_stacks)
        if (!progress.pending.empty() && !progress.reported && now - progress.pendingSince >= after) {
            progress.reported = true;
            out.emplace_back(file, progress.pending);
        }
    return out;
}

std::size_t StackFeed::frameCount() const
{
    std::size_t frames = 0;
    for (const auto &[file, progress] : m_stacks)
        frames += progress.frames;
    return frames;
}

} // namespace ombrix::jobs
