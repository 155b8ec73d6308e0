// gzip-compressed EDF files: inflated only as far as the first image needs, so that neither a long
// stack of frames nor a gzip bomb is inflated whole. The header of the first image says how many bytes
// that is; the buffer still grows step by step with what the stream really yields.
#include "edf.h"
#include "imagereaders.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <zlib.h>

namespace framekit::detail {

namespace {

constexpr std::size_t kFirstChunk = std::size_t(64) << 10;
constexpr std::size_t kMaxInflated = kMaxImageBytes + (std::size_t(64) << 20);

// Inflates a gzip stream on demand into a buffer that grows as the caller asks for more.
class GzipInflater
{
public:
    explicit GzipInflater(std::string_view input) : m_input(input)
    {
        m_ok = inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipInflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    GzipInflater(const GzipInflater &) = delete;
    GzipInflater &operator=(const GzipInflater &) = delete;

    // Inflates until the output holds `target` bytes or the stream ends; false on damaged data.
    bool fill(std::size_t target)
    {
        if (!m_ok)
            return false;
        if (target > m_capacity) {
            std::unique_ptr<char[]> grown(new char[target]);
            if (m_size)
                std::memcpy(grown.get(), m_buffer.get(), m_size);
            m_buffer = std::move(grown);
            m_capacity = target;
        }
        while (m_size < target && !m_ended) {
            if (m_stream.avail_in == 0) {
                const std::size_t chunk = std::min<std::size_t>(m_input.size() - m_consumed, UINT_MAX);
                m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input.data() + m_consumed));
                m_stream.avail_in = static_cast<uInt>(chunk);
                m_consumed += chunk;
            }
            const std::size_t room = std::min<std::size_t>(target - m_size, UINT_MAX);
            m_stream.next_out = reinterpret_cast<Bytef *>(m_buffer.get() + m_size);
            m_stream.avail_out = static_cast<uInt>(room);
            const uInt inBefore = m_stream.avail_in;
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            m_size += room - m_stream.avail_out;
            const bool progressed = m_stream.avail_out != room || m_stream.avail_in != inBefore;
            if (rc == Z_STREAM_END) {
                m_ended = true;
            } else if (rc == Z_BUF_ERROR && m_stream.avail_in == 0 && m_consumed == m_input.size()) {
                m_ended = true;
                m_truncated = true;
            } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || !progressed) {
                return false;
            }
        }
        return true;
    }

    std::string_view output() const { return {m_buffer.get(), m_size}; }
    bool ended() const { return m_ended; }
    bool truncated() const { return m_truncated; }

private:
    std::string_view m_input;
    std::size_t m_consumed = 0;
    z_stream m_stream{};
    bool m_ok = false, m_ended = false, m_truncated = false;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_size = 0, m_capacity = 0;
};

} // namespace

OpenResult readEdfGz(std::string_view bytes)
{
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
        static_cast<unsigned char>(bytes[1]) != 0x8b)
        return failure(bytes.empty() ? "the file is empty" : "not a gzip-compressed file");
    GzipInflater inflater(bytes);
    std::size_t target = kFirstChunk;
    for (;;) {
        if (!inflater.fill(target))
            return failure("the gzip-compressed data is damaged");
        const std::string_view out = inflater.output();
        const EdfScan scan = scanEdf(out);
        switch (scan.status) {
        case EdfScan::Status::Image:
            return OpenResult{edfImage(scan, out), {}};
        case EdfScan::Status::Error:
            return failure(scan.error);
        case EdfScan::Status::NoImage:
            if (inflater.ended())
                return failure("the EDF file holds no image");
            target = out.size() * 2;
            break;
        case EdfScan::Status::NeedMore:
            if (inflater.ended())
                return failure(inflater.truncated() ? "the gzip-compressed file is truncated"
                                                    : (scan.error.empty() ? "the EDF file is truncated" : scan.error));
            // Grow by doubling even when the header declares the whole size: a header may claim far more
            // than the stream holds.
            target = std::max(out.size() * 2, kFirstChunk);
            if (scan.needed > out.size())
                target = std::min(target, scan.needed);
            break;
        }
        if (target > kMaxInflated)
            return failure("the EDF image is too large");
    }
}

} // namespace framekit::detail
