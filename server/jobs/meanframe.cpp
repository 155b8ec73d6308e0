/*
 * Averages a list of 2-D frames by adding each one to a running mean as it is read, so the opened
 * images need not be held together. Alongside, it sums one header number per key list and counts
 * the frames that had it. A cancel or the first bad file returns early with just the error set.
 */
#include "meanframe.h"

#include "corrections.h"
#include "patterns.h"
#include "safefile.h"

namespace ombrix::jobs {

std::string shapeText(std::size_t rows, std::size_t cols)
{
    return std::to_string(rows) + " x " + std::to_string(cols);
}

MeanFrame meanFrame(const std::vector<std::string> &files, const std::string &what,
                    const std::vector<std::vector<std::string>> &keys, std::size_t maxBytes,
                    const std::function<bool()> &cancelled)
{
    MeanFrame out;
    jobinputs::FrameMean mean;
    std::vector<double> headerSum(keys.size(), 0.0);
    std::vector<std::size_t> headerCount(keys.size(), 0);
    for (const std::string &file : files) {
        if (cancelled()) {
            out.error = kStopped;
            return out;
        }
        framekit::OpenResult opened = openFrame(file, maxBytes);
        if (!opened || !opened.image->array || opened.image->array->ndim() != 2) {
            out.error = "the " + what + " " + quoted(file) + " cannot be read: " +
                        (opened.error.empty() ? std::string("it holds no 2-D image") : opened.error);
            return out;
        }
        const NdArray &a = *opened.image->array;
        // The error text relies on the running mean still having the first frame's shape after it
        // refused this one.
        if (!mean.add(a)) {
            out.error = "the " + what + " " + quoted(file) + " is " + shapeText(a.dim(0), a.dim(1)) +
                        ", the first one " + shapeText(mean.rows(), mean.cols());
            return out;
        }
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (auto v = headerNumber(opened.image->header, keys[k])) {
                headerSum[k] += *v;
                ++headerCount[k];
            }
    }
    // An empty list is no error, but headerMeans then stays empty too, so it must not be indexed
    // by key.
    if (files.empty())
        return out;
    out.mean = mean.mean();
    // Divides by the number of frames that had the value, not by the number of files: 2 and 4
    // found in two of three frames give 3. A key found nowhere gives nullopt instead of 0/0.
    for (std::size_t k = 0; k < keys.size(); ++k)
        out.headerMeans.push_back(headerCount[k] ? std::optional(headerSum[k] / double(headerCount[k])) : std::nullopt);
    return out;
}

} // namespace ombrix::jobs
