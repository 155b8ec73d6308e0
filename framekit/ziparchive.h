// Reading zip archives (NPZ files and the client's mask files) with memory bounded by what the members
// really hold: a member is refused before any allocation when its declared size exceeds the limit or is
// more than deflate can produce from its compressed size, and its check value is verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_stat;

namespace framekit {

// The bytes of one member, in a buffer that an array can adopt without copying (ombrix::adoptNpy).
struct ZipMember
{
    std::shared_ptr<std::byte[]> data;
    std::size_t size = 0;

    std::string_view bytes() const { return {reinterpret_cast<const char *>(data.get()), size}; }
};

class ZipArchive
{
public:
    // The archive held in `bytes`, which must outlive the object.
    static ZipArchive fromBytes(std::string_view bytes);
    static ZipArchive fromFile(const std::string &path);

    ZipArchive(ZipArchive &&other) noexcept;
    ZipArchive &operator=(ZipArchive &&other) noexcept;
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;
    ~ZipArchive();

    bool isOpen() const { return m_zip != nullptr; }
    // Why the archive could not be opened.
    const std::string &error() const { return m_error; }

    std::vector<std::string> names() const;
    bool contains(const std::string &name) const;
    // The member's bytes, or nothing with the reason in `error`.
    std::optional<ZipMember> read(const std::string &name, std::string *error,
                                  std::uint64_t maxBytes = std::uint64_t(2) << 30) const;
    // The first `count` bytes of the member (all of it when shorter) and, in `fullSize`, its size, so that
    // a caller can check a member's header without inflating all of it.
    std::optional<std::string> readPrefix(const std::string &name, std::size_t count, std::uint64_t *fullSize,
                                          std::string *error) const;

private:
    ZipArchive() = default;
    std::optional<ZipMember> readBounded(const std::string &name, std::uint64_t limit, bool whole,
                                         std::uint64_t *fullSize, std::string *error) const;
    std::optional<ZipMember> readDeflated(const std::string &name, const zip_stat &st, std::string *error) const;

    zip *m_zip = nullptr;
    std::uint64_t m_archiveSize = 0;
    std::string m_error;
};

} // namespace framekit
