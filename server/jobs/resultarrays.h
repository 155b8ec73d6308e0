// One published integration result of a job kind, with its wire payloads encoded at most once.
#pragma once

#include "ndarray.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

// Immutable once published (held as shared_ptr<const ResultArrays>); the payload accessors are thread-safe
// and encode on first use only, so every connection that sends the result shares one encoding.
class ResultArrays
{
public:
    double timestamp = 0; // epoch seconds, strictly increasing per job kind
    std::vector<double> x, intensity, sigma;
    NdArray image;         // the frame as read (non-finite values as 0); empty with speed on
    std::string imageFile; // the frame's path
    std::string chiFile;   // the 1-D output file of this result
    std::optional<double> transmission;

    // "data1d": x, I and σ each as a compressed <f8 NPY payload, in that order.
    const std::vector<std::string> &data1dPayloads() const;
    // "image": the frame as a compressed NPY payload (fast deflate level); "" when there is no image.
    const std::string &imagePayload() const;
    // Whether imagePayload() would return without encoding, for callers that prefer not to wait.
    bool imagePayloadReady() const;

private:
    mutable std::once_flag m_data1dOnce, m_imageOnce;
    mutable std::vector<std::string> m_data1d;
    mutable std::string m_image;
    mutable std::atomic<bool> m_imageReady{false};
};

} // namespace ombrix::jobs
