// The NeXus files of a job whose output extension is "h5" or "nxs": one file per series of frames (an HDF5
// stack, or a frame file on its own) and per kind of pattern, a row appended for each frame.
#pragma once

#include "outputfolder.h"
#include "serieswriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::jobs {

class NexusFiles
{
public:
    explicit NexusFiles(OutputFolder &folder) : m_folder(folder) {}
    ~NexusFiles();
    NexusFiles(const NexusFiles &) = delete;
    NexusFiles &operator=(const NexusFiles &) = delete;

    // Appends `row` to the file `name`. The job's first row of a name makes the file under a temporary name
    // and gives it its name once it holds that row (replacing only an earlier output of the server); later
    // rows are appended and flushed one by one, so that a reader sees whole rows and a crash loses none of
    // the earlier ones. Files are kept open for a few series and opened again when their series goes on.
    // "" or why the row was not written.
    std::string append(const std::string &name, nexus::SeriesDescription description, const nexus::SeriesRow &row);
    // Closes every file; "" or the first reason the last rows could not be written.
    std::string close();

private:
    struct Open
    {
        std::string name;
        nexus::SeriesWriter writer;
        std::uint64_t used = 0;
    };
    std::string create(const std::string &name, nexus::SeriesDescription description, const nexus::SeriesRow &row);
    nexus::SeriesWriter *writerOf(const std::string &name);
    void makeRoom();

    OutputFolder &m_folder;
    std::vector<Open> m_open;
    std::uint64_t m_uses = 0;
};

} // namespace ombrix::jobs
