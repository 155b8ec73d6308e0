// Calibrant files of d-spacings: any text is refused with a reason or read into positive, finite, distinct
// d-spacings, largest first; CR LF line ends read alike.
#include "calibrant.h"
#include "fuzzcheck.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix::calib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = parseDSpacings(text, "fuzz");
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto parsedCrlf = parseDSpacings(crlf, "fuzz");
    check(parsed.index() == parsedCrlf.index());
    if (const auto *error = std::get_if<std::string>(&parsed)) {
        check(!error->empty());
        return 0;
    }
    const std::vector<double> &d = std::get<Calibrant>(parsed).dSpacings;
    check(!d.empty() && d == std::get<Calibrant>(parsedCrlf).dSpacings);
    for (std::size_t i = 0; i < d.size(); ++i)
        check(std::isfinite(d[i]) && d[i] > 0 && (i == 0 || d[i] < d[i - 1]));
    return 0;
}
