#include "meanframe.h"

#include "processor.h"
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
    std::vector<double> sum;
    std::vector<double> headerSum(keys.size(), 0.0);
    std::vector<std::size_t> headerCount(keys.size(), 0);
    std::size_t rows = 0, cols = 0;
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
        if (sum.empty()) {
            rows = a.dim(0);
            cols = a.dim(1);
            sum.assign(a.size(), 0.0);
        } else if (a.dim(0) != rows || a.dim(1) != cols) {
            out.error = "the " + what + " " + quoted(file) + " is " + shapeText(a.dim(0), a.dim(1)) +
                        ", the first one " + shapeText(rows, cols);
            return out;
        }
        dispatchDType(a.dtype(), [&](auto tag) {
            using T = decltype(tag);
            const T *p = a.data<T>();
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += double(p[i]);
        });
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (auto v = headerNumber(opened.image->header, keys[k])) {
                headerSum[k] += *v;
                ++headerCount[k];
            }
    }
    if (files.empty())
        return out;
    for (double &v : sum)
        v /= double(files.size());
    out.mean = NdArray::fromValues<double>({rows, cols}, sum);
    for (std::size_t k = 0; k < keys.size(); ++k)
        out.headerMeans.push_back(headerCount[k] ? std::optional(headerSum[k] / double(headerCount[k])) : std::nullopt);
    return out;
}

} // namespace ombrix::jobs
