/*
 * Opens a zip archive from memory or from a path through libzip and copies single members out of
 * it. Opening leaves either a live handle or an error text, and later reads on an unopened archive
 * report that text. Whole and partial reads share one routine, which tests the directory entry's
 * sizes and methods before it allocates. From there a whole deflated member that has a check value
 * takes a faster path through libdeflate, and the rest is streamed by libzip.
 */
#include "ziparchive.h"

#include "imagereaders.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include <libdeflate.h>
#include <zip.h>

namespace framekit {

namespace {

// Returns a copy, because the text belongs to the error object and callers finish that object
// afterwards.
std::string zipErrorText(zip_error_t *error)
{
    const char *text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

struct FileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

} // namespace

ZipArchive ZipArchive::fromBytes(std::string_view bytes)
{
    ZipArchive archive;
    archive.m_archiveSize = bytes.size();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) {
        archive.m_zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        // A successful open hands the source over to the archive. After a failed one it is still
        // ours and has to be freed here.
        if (!archive.m_zip)
            zip_source_free(source);
    }
    // Also covers a source that could not be created, since the handle is then still null.
    if (!archive.m_zip)
        archive.m_error = bytes.empty() ? "the file is empty" : "not a readable zip archive: " + zipErrorText(&error);
    zip_error_fini(&error);
    return archive;
}

ZipArchive ZipArchive::fromFile(const std::string &path)
{
    ZipArchive archive;
    std::error_code ec;
    // The size is needed later as the bound on compressed sizes. Asking for it first also reports
    // a missing file with the system's own reason.
    archive.m_archiveSize = std::filesystem::file_size(path, ec);
    if (ec) {
        archive.m_error = "cannot open the file: " + ec.message();
        return archive;
    }
    int code = 0;
    archive.m_zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive.m_zip) {
        // zip_open gives only a number, which has to be wrapped in an error object to get its
        // text.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        archive.m_error =
            archive.m_archiveSize == 0 ? "the file is empty" : "not a readable zip archive: " + zipErrorText(&error);
        zip_error_fini(&error);
    }
    return archive;
}

// The source is left with a null handle, so it counts as closed and its destructor does not
// discard the handle a second time.
ZipArchive::ZipArchive(ZipArchive &&other) noexcept
    : m_zip(std::exchange(other.m_zip, nullptr)), m_archiveSize(other.m_archiveSize), m_error(std::move(other.m_error))
{}

ZipArchive &ZipArchive::operator=(ZipArchive &&other) noexcept
{
    // Without this test, a self-assignment would discard the handle and then go on using it.
    if (this != &other) {
        if (m_zip)
            zip_discard(m_zip);
        m_zip = std::exchange(other.m_zip, nullptr);
        m_archiveSize = other.m_archiveSize;
        m_error = std::move(other.m_error);
    }
    return *this;
}

// Discarding closes the archive without writing anything back.
ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

// Gives the names in index order, leaving out entries whose name libzip cannot supply. An archive
// that did not open gives an empty list.
std::vector<std::string> ZipArchive::names() const
{
    std::vector<std::string> result;
    if (!m_zip)
        return result;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char *name = zip_get_name(m_zip, zip_uint64_t(i), 0))
            result.emplace_back(name);
    return result;
}

bool ZipArchive::contains(const std::string &name) const
{
    return m_zip && zip_name_locate(m_zip, name.c_str(), 0) >= 0;
}

// A member larger than maxBytes is refused, not cut.
std::optional<ZipMember> ZipArchive::read(const std::string &name, std::string *error, std::uint64_t maxBytes) const
{
    return readBounded(name, maxBytes, true, nullptr, error);
}

std::optional<std::string> ZipArchive::readPrefix(const std::string &name, std::size_t count, std::uint64_t *fullSize,
                                                  std::string *error) const
{
    // Here the count is a cap and not a reason to refuse. The check value covers a whole member,
    // so a prefix comes back without that test.
    const std::optional<ZipMember> prefix = readBounded(name, count, false, fullSize, error);
    if (!prefix)
        return std::nullopt;
    return std::string(prefix->bytes());
}

std::optional<ZipMember> ZipArchive::readBounded(const std::string &name, std::uint64_t limit, bool whole,
                                                 std::uint64_t *fullSize, std::string *error) const
{
    auto fail = [&](std::string text) -> std::optional<ZipMember> {
        if (error)
            *error = "\"" + name + "\": " + text;
        return std::nullopt;
    };
    if (!m_zip)
        return fail(m_error);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(m_zip, name.c_str(), 0, &st) != 0)
        return fail("missing from the archive");
    // libzip marks the fields it filled in, and the tests below rely on these three.
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((st.valid & needed) != needed)
        return fail("the archive does not give its size");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail("encrypted members are not supported");
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return fail("compressed with a method other than deflate");
    const std::uint64_t ratio = st.comp_method == ZIP_CM_STORE ? 1 : detail::kMaxDeflateRatio;
    // A deflated member of 10 bytes may declare at most 10 * 1032 + 64 = 10384. The compressed
    // size is compared with the archive first, which keeps the product from overflowing on a false
    // size.
    if (st.comp_size > m_archiveSize || st.size > st.comp_size * ratio + 64)
        return fail("the archive is damaged: its declared sizes are impossible");
    if (whole && st.size > limit)
        return fail("too large (" + std::to_string(st.size) + " bytes)");
    // Set once the declared sizes have passed, so it may be filled in even when the read itself
    // then fails.
    if (fullSize)
        *fullSize = st.size;

    // The fast path inflates only complete members and must compare the check value itself, so
    // prefixes and members without one stay with libzip.
    if (whole && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_CRC))
        return readDeflated(name, st, error);

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen(m_zip, name.c_str(), 0));
    if (!file)
        return fail(zipErrorText(zip_get_error(m_zip)));
    const std::size_t wanted = static_cast<std::size_t>(whole ? st.size : std::min<std::uint64_t>(st.size, limit));
    // At least one byte is allocated, so an empty member still has a buffer, with size 0.
    ZipMember member{std::shared_ptr<std::byte[]>(new std::byte[std::max<std::size_t>(wanted, 1)]), wanted};
    std::size_t got = 0;
    // A single call may return fewer bytes than asked for. Getting 0 before the wanted count means
    // that the data ended early.
    while (got < wanted) {
        const zip_int64_t n = zip_fread(file.get(), member.data.get() + got, wanted - got);
        if (n < 0)
            return fail(zipErrorText(zip_file_get_error(file.get())));
        if (n == 0)
            return fail("the archive is truncated or damaged");
        got += std::size_t(n);
    }
    if (whole) {
        // Reading past the end makes libzip compare the data with its check value.
        char extra;
        const zip_int64_t n = zip_fread(file.get(), &extra, 1);
        if (n < 0)
            return fail(zipErrorText(zip_file_get_error(file.get())));
        if (n > 0)
            return fail("the archive is damaged: the member is longer than declared");
    }
    return member;
}

// Whole deflated members are inflated with libdeflate, which is more than twice as fast as the zlib
// inside libzip: the client reads a detector-sized mask this way before every job request.
std::optional<ZipMember> ZipArchive::readDeflated(const std::string &name, const zip_stat_t &st,
                                                  std::string *error) const
{
    auto fail = [&](std::string text) -> std::optional<ZipMember> {
        if (error)
            *error = "\"" + name + "\": " + text;
        return std::nullopt;
    };
    // This flag gives the raw deflate stream. libzip then neither inflates nor checks it, so both
    // are done below.
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen(m_zip, name.c_str(), ZIP_FL_COMPRESSED));
    if (!file)
        return fail(zipErrorText(zip_get_error(m_zip)));
    const std::size_t compressedSize = static_cast<std::size_t>(st.comp_size);
    std::unique_ptr<char[]> compressed(new char[std::max<std::size_t>(compressedSize, 1)]);
    std::size_t got = 0;
    while (got < compressedSize) {
        const zip_int64_t n = zip_fread(file.get(), compressed.get() + got, compressedSize - got);
        if (n < 0)
            return fail(zipErrorText(zip_file_get_error(file.get())));
        if (n == 0)
            return fail("the archive is truncated or damaged");
        got += std::size_t(n);
    }
    // This size sets the allocation, so call this only after readBounded has tested it against the
    // compressed size and the limit.
    const std::size_t size = static_cast<std::size_t>(st.size);
    ZipMember member{std::shared_ptr<std::byte[]>(new std::byte[std::max<std::size_t>(size, 1)]), size};
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::size_t inflated = 0;
    // Given a place for the actual size, libdeflate also reports success for output shorter than
    // the buffer, hence the separate comparison. Output that would be longer fails by itself.
    if (!inflater ||
        libdeflate_deflate_decompress(inflater.get(), compressed.get(), compressedSize, member.data.get(), size,
                                      &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != size)
        return fail("the archive is damaged: the member does not inflate to its declared size");
    // The check value is taken over the inflated bytes, so it can only be compared now.
    if (libdeflate_crc32(0, member.data.get(), size) != st.crc)
        return fail("the archive is damaged: the member does not match its check value");
    return member;
}

} // namespace framekit
