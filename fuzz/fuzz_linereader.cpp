// Received lines: the parser must refuse or accept any bytes without a fault, and whatever it accepts
// must be written back as a line that reads as the same text again. The splitter must cut any stream
// as a plain reference split does.
#include "fuzzcheck.h"
#include "wire.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using ombrix::fuzz::check;

using namespace ombrix::wire;

namespace {

void checkParser(std::string_view line)
{
    const std::optional<ombrix::Json> value = parseLine(line);
    if (!value)
        return;
    const std::string text = toJsonText(*value);
    const std::optional<ombrix::Json> again = parseLine(text);
    check(again.has_value());
    check(toJsonText(*again) == text);
    const std::string wire = encodeLine(*value);
    for (char c : wire)
        check(static_cast<unsigned char>(c) < 0x80);
}

// The first byte chooses the read sizes and the line bound; the rest is the stream.
void checkSplitter(std::string_view input)
{
    if (input.empty())
        return;
    const std::size_t readSize = 1 + static_cast<unsigned char>(input[0]) % 17;
    const std::size_t bound = static_cast<unsigned char>(input[0]) / 17 * 3;
    input.remove_prefix(1);

    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t lf = input.find('\n'); lf != std::string_view::npos; lf = input.find('\n', start)) {
        if (lf - start <= bound)
            expected.emplace_back(input.substr(start, lf - start));
        start = lf + 1;
    }
    const std::size_t tail = input.size() - start;

    LineSplitter splitter(bound);
    std::vector<std::string> got;
    std::string line;
    for (std::size_t at = 0; at < input.size(); at += readSize) {
        splitter.append(input.substr(at, readSize));
        while (splitter.nextLine(line))
            got.push_back(line);
        check(splitter.pendingBytes() <= bound);
    }
    check(got == expected);
    // A tail that already broke the bound is being discarded, so nothing of it is held.
    check(splitter.pendingBytes() == (tail <= bound ? tail : 0));
    splitter.clear();
    check(splitter.pendingBytes() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    checkParser(input);
    checkSplitter(input);
    return 0;
}
