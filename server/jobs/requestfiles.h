// The files and payloads a job request names, read within the server's limits: geometry and spline texts,
// masks, and the lists of correction files. Only folders under the configured data roots may be named
// (when there are any), and a path outside them gets the same answer whether or not it exists.
#pragma once

#include "ndarray.h"
#include "serverconfig.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::jobs {

class RequestFiles
{
public:
    explicit RequestFiles(const ServerConfig &config) : m_config(config) {}

    // Whether the request may name `path` (always without data roots). Links are followed first, so a
    // link under a root that leads elsewhere is outside.
    bool allowed(const std::string &path) const;
    // The one text for a path outside the data roots.
    static std::string outsideText(const std::string &what, const std::string &path);

    struct Text
    {
        std::optional<std::string> text;
        std::string error;
        std::string path; // the file the text came from; empty for a payload
    };
    // A payload-or-path member: the inflated payload, else the text of the file it names.
    Text payloadOrFile(const std::string &value, const std::string &what) const;
    // The text of a file on the server.
    Text fileText(const std::string &path, const std::string &what) const;
    // A mask: a compressed 2-D NPY payload of at most `maxPixels` elements as the client turned it, or a mask
    // or image file on the server, turned for the job as every caller turns it (jobinputs).
    std::variant<NdArray, std::string> mask(const std::string &value, std::size_t maxPixels, std::string_view jobKind,
                                            std::string_view beamline) const;
    // Adds an error when the file cannot be named or does not exist as a readable regular file.
    void checkFile(const std::string &path, const std::string &what, std::vector<std::string> &errors) const;

private:
    const ServerConfig &m_config;
};

} // namespace ombrix::jobs
