// PONI geometry files (the request's "poni" text, ombrix-integrate's --poni): any text is refused with a reason or
// read into a geometry with positive pixel sizes and distance; CR LF line ends read alike.
#include "fuzzcheck.h"
#include "poni.h"

#include <cstdint>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix::integrate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = parsePoni(text);
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto parsedCrlf = parsePoni(crlf);
    check(parsed.index() == parsedCrlf.index());
    if (const auto *error = std::get_if<std::string>(&parsed)) {
        check(error->starts_with("PONI: ") && error->find('\n') == std::string::npos);
        return 0;
    }
    const Geometry &g = std::get<Geometry>(parsed);
    check(g.detector.pixel1 > 0 && g.detector.pixel2 > 0 && g.dist > 0 && g.wavelength >= 0);
    check(std::get<Geometry>(parsedCrlf).dist == g.dist);
    return 0;
}
