#include "zipwriter.h"

#include "allocator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include <libdeflate.h>

namespace ombrix {

namespace {

constexpr std::uint64_t kZip32Limit = 0xffffffffu;
constexpr std::uint16_t kVersion = 20;       // 2.0: deflate
constexpr std::uint16_t kUtf8Names = 0x0800; // general purpose flag bit 11
constexpr std::uint16_t kDosDate = 0x21;     // 1980-01-01: fixed, so equal masks give equal files
constexpr std::uint16_t kStored = 0, kDeflated = 8;

void put16(std::string &out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string &out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The compressed bulk of a member, in memory that is never zero-filled: a detector-sized buffer written for the
// first time costs more in page faults than the compression itself, so only what the compressor writes is touched,
// in pages prepared at once.
struct DeflatedBulk
{
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

struct Prepared
{
    const ZipMemberSource *source;
    bool compressed = false; // deflated; stored when that does not pay
    std::string head;        // a deflated member's pieces before its bulk, as stored blocks
    DeflatedBulk bulk;       // and its bulk, compressed
    std::optional<std::string> problem;
    std::uint32_t crc = 0;
    std::uint64_t size = 0, storedSize = 0;
    std::uint64_t offset = 0;
};

struct CompressorDeleter
{
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// Deflating pays when it takes off at least a tenth.
bool pays(std::size_t deflated, std::size_t size)
{
    return deflated > 0 && deflated < size - size / 10;
}

// `bytes` as deflate blocks of type "stored", none of them final. Each starts on a byte boundary (the three
// header bits and five bits of padding make one zero byte), so the next block starts on one too.
void appendStoredBlocks(std::string &out, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xffff));
        out.push_back('\0');
        put16(out, length);
        put16(out, static_cast<std::uint16_t>(~length));
        out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
}

std::optional<std::string> prepare(const ZipMemberSource &source, Prepared &out)
{
    out.source = &source;
    for (std::string_view piece : source.pieces) {
        out.crc = libdeflate_crc32(out.crc, piece.data(), piece.size());
        out.size += piece.size();
    }
    if (out.size > kZip32Limit)
        return "\"" + source.name + "\" is too large for a zip archive";
    out.storedSize = out.size;
    if (!source.deflate)
        return std::nullopt;
    if (source.pieces.empty())
        return std::nullopt;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(source.level));
    if (!compressor)
        return std::string("out of memory");
    const auto compress = [&](std::string_view bytes) {
        DeflatedBulk into;
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), bytes.size());
        into.bytes.reset(new char[bound]);
        prefaultLargeBuffer(into.bytes.get(), bound);
        into.size = libdeflate_deflate_compress(compressor.get(), bytes.data(), bytes.size(), into.bytes.get(), bound);
        return into;
    };
    // The last piece carries the bulk (an array's data after its NPY header): a large one is judged by a sample
    // from its middle first.
    const std::string_view bulk = source.pieces.back();
    constexpr std::size_t kSample = std::size_t(1) << 20;
    if (bulk.size() > 4 * kSample && !pays(compress(bulk.substr(bulk.size() / 2, kSample)).size, kSample))
        return std::nullopt;
    // The pieces before it go into stored blocks that the deflated bulk follows in the same stream, so the
    // bulk is compressed where it lies instead of being copied behind its header first.
    for (std::size_t k = 0; k + 1 < source.pieces.size(); ++k)
        appendStoredBlocks(out.head, source.pieces[k]);
    out.bulk = compress(bulk);
    if (!pays(out.head.size() + out.bulk.size, out.size)) {
        out.head = std::string();
        out.bulk = DeflatedBulk();
        return std::nullopt;
    }
    out.storedSize = out.head.size() + out.bulk.size;
    out.compressed = true;
    return std::nullopt;
}

// Prepares every member on up to as many threads as the machine has cores, the largest members first, so that the
// largest one starts at once and the smaller ones share the other cores instead of slowing it down.
void prepareAll(std::span<const ZipMemberSource> members, std::vector<Prepared> &prepared)
{
    std::vector<std::size_t> order(members.size());
    std::vector<std::uint64_t> sizes(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
        order[k] = k;
        for (std::string_view piece : members[k].pieces)
            sizes[k] += members[k].deflate ? piece.size() : 0;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < order.size(); k = next++)
            prepared[order[k]].problem = prepare(members[order[k]], prepared[order[k]]);
    };
    const auto deflated = static_cast<std::size_t>(
        std::count_if(members.begin(), members.end(), [](const ZipMemberSource &m) { return m.deflate; }));
    const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), deflated);
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
}

void header(std::string &out, std::uint32_t signature, const Prepared &m, bool central)
{
    put32(out, signature);
    if (central)
        put16(out, kVersion); // made by
    put16(out, kVersion);     // needed to extract
    put16(out, kUtf8Names);
    put16(out, m.compressed ? kDeflated : kStored);
    put16(out, 0); // time
    put16(out, kDosDate);
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.storedSize));
    put32(out, static_cast<std::uint32_t>(m.size));
    put16(out, static_cast<std::uint16_t>(m.source->name.size()));
    put16(out, 0); // extra field
    if (central) {
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        put32(out, 0); // external attributes
        put32(out, static_cast<std::uint32_t>(m.offset));
    }
    out += m.source->name;
}

// A file descriptor that writes everything or remembers why it could not.
class Output
{
public:
    explicit Output(int fd) : m_fd(fd) {}
    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? std::strerror(errno) : "nothing written";
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            m_written += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    std::uint64_t written() const { return m_written; }
    const std::string &error() const { return m_error; }

private:
    int m_fd;
    std::uint64_t m_written = 0;
    std::string m_error;
};

// The temporary file beside `path` that becomes it; created with the permissions a new file gets.
int createBeside(const std::string &path, std::string &temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::optional<std::string> writeZipFile(const std::string &path, std::span<const ZipMemberSource> members)
{
    std::vector<Prepared> prepared(members.size());
    prepareAll(members, prepared);
    for (Prepared &m : prepared)
        if (m.problem)
            return m.problem;

    std::string temporary;
    const int fd = createBeside(path, temporary);
    if (fd < 0)
        return std::string(std::strerror(errno));
    Output out(fd);
    bool ok = true;
    std::string error;
    for (Prepared &m : prepared) {
        m.offset = out.written();
        std::string local;
        header(local, 0x04034b50, m, false);
        ok = ok && out.write(local);
        if (m.compressed)
            ok = ok && out.write(m.head) && out.write(m.bulk.view());
        else
            for (std::string_view piece : m.source->pieces)
                ok = ok && out.write(piece);
        if (!ok)
            break;
    }
    const std::uint64_t directoryOffset = out.written();
    std::string directory;
    for (const Prepared &m : prepared)
        header(directory, 0x02014b50, m, true);
    const std::uint64_t directorySize = directory.size();
    if (ok && directoryOffset + directorySize > kZip32Limit) {
        ok = false;
        error = "the archive is too large for a zip archive";
    }
    put32(directory, 0x06054b50);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, static_cast<std::uint16_t>(prepared.size()));
    put16(directory, static_cast<std::uint16_t>(prepared.size()));
    put32(directory, static_cast<std::uint32_t>(directorySize));
    put32(directory, static_cast<std::uint32_t>(directoryOffset));
    put16(directory, 0); // comment
    ok = ok && out.write(directory);
    if (!ok && error.empty())
        error = out.error();
    if (ok && ::close(fd) != 0) {
        ok = false;
        error = std::strerror(errno);
    } else if (!ok) {
        ::close(fd);
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return error;
    }
    return std::nullopt;
}

} // namespace ombrix
