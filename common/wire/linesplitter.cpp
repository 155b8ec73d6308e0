#include "wire.h"

#include <cstring>

namespace ombrix::wire {

void LineSplitter::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (m_discarding) {
            if (lf == std::string_view::npos)
                return;
            m_discarding = false;
            bytes.remove_prefix(lf + 1);
            continue;
        }
        // Only the new bytes are searched, so a long line that arrives in many small reads costs
        // time in proportion to its length.
        const std::size_t held = m_buffer.size() - m_tailStart;
        const std::size_t newInLine = lf == std::string_view::npos ? bytes.size() : lf;
        if (held + newInLine > m_maxLineLength) {
            m_buffer.resize(m_tailStart);
            if (lf == std::string_view::npos) {
                m_discarding = true;
                return;
            }
            bytes.remove_prefix(lf + 1);
            continue;
        }
        if (lf == std::string_view::npos) {
            m_buffer.append(bytes);
            return;
        }
        m_buffer.append(bytes.substr(0, lf + 1));
        m_tailStart = m_buffer.size();
        bytes.remove_prefix(lf + 1);
    }
}

bool LineSplitter::nextLine(std::string &line)
{
    if (m_start == m_tailStart) {
        // Everything complete has been taken: move the tail to the front once, so the buffer does not
        // grow with the whole history of the stream.
        if (m_start > 0) {
            m_buffer.erase(0, m_start);
            m_start = m_tailStart = 0;
        }
        return false;
    }
    const char *begin = m_buffer.data() + m_start;
    const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', m_tailStart - m_start));
    const std::size_t length = static_cast<std::size_t>(lf - begin);
    if (m_start == 0 && length + 1 == m_buffer.size()) {
        // The buffer is exactly one line, as it is when a large result arrives in many reads: hand the
        // storage over instead of copying it.
        line.swap(m_buffer);
        line.pop_back();
        m_buffer.clear();
        m_tailStart = 0;
        return true;
    }
    line.assign(begin, length);
    m_start += length + 1;
    return true;
}

void LineSplitter::clear()
{
    std::string().swap(m_buffer);
    m_start = m_tailStart = 0;
    m_discarding = false;
}

std::size_t LineSplitter::pendingBytes() const
{
    return m_buffer.size() - m_start;
}

} // namespace ombrix::wire
