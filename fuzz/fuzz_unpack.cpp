// Result decoding: unpackResponseArrays must take any job state a server sends without a fault and give
// each member its decoded form. The input is cut at "\0\0" into parts: payload bytes for "image" (as an
// NPY array), "pattern" (a text table) and "frame" (an EDF file), compressed here so that the decoders
// behind the codec are reached, and then a raw JSON job state, decoded as a server would send it.
#include "compressor.h"
#include "fuzzcheck.h"
#include "payload.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using ombrix::fuzz::check;

namespace {

std::vector<std::string_view> parts(std::string_view input)
{
    std::vector<std::string_view> result;
    while (result.size() < 3) {
        const std::size_t cut = input.find(std::string_view("\0\0", 2));
        if (cut == std::string_view::npos)
            break;
        result.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 2);
    }
    result.push_back(input);
    return result;
}

void checkResult(const ombrix::Result &result, const ombrix::Json &state)
{
    // Compared as wire text: a state holding NaN never equals itself as a JSON value.
    check(ombrix::wire::toJsonText(result.state) == ombrix::wire::toJsonText(state));
    if (result.data1d) {
        if (const auto *table = std::get_if<ombrix::NdArray>(&*result.data1d))
            check(table->ndim() == 1 || table->ndim() == 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> pieces = parts(input);
    ombrix::Json state = {{"timestamp", 1}};
    const char *members[] = {"image", "pattern", "frame"};
    for (std::size_t i = 0; i + 1 < pieces.size() && i < 3; ++i)
        state[members[i]] = ombrix::compress(pieces[i]);
    if (pieces.size() == 1)
        state["data1d"] = {ombrix::compress(pieces[0]), std::string(pieces[0])};
    checkResult(ombrix::payload::unpackResponseArrays(state, "waxs", "Marvek"), state);

    if (std::optional<ombrix::Json> raw = ombrix::wire::parseLine(pieces.back()))
        checkResult(ombrix::payload::unpackResponseArrays(*raw, "saxs", "TARQ"), *raw);
    return 0;
}
