// The files ombrix-integrate reads besides images: settings files, frame lists, and the tables and summaries
// --merge reads back. Any text is read or refused with a reason naming its line; CR LF line ends read alike;
// the arguments a settings file stands for go through the command-line parser without a fault; a table has
// three columns of one length.
#include "framelist.h"
#include "fuzzcheck.h"
#include "options.h"
#include "settingsfile.h"
#include "tabletext.h"

#include <cstdint>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix::integrate::cli;

namespace {

std::string withCrLf(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const auto list = parseFileList(text);
    // A path may end in a CR of its own, so CR LF ends read alike only where the text has no CR yet.
    if (text.find('\r') == std::string_view::npos)
        check(list == parseFileList(withCrLf(text)));
    if (const auto *paths = std::get_if<std::vector<std::string>>(&list))
        for (const std::string &p : *paths)
            check(!p.empty() && p.find('\n') == std::string::npos && !p.starts_with('#'));
    else
        check(std::get<std::string>(list).starts_with("line "));

    const auto args = settingsArguments(text, "/base");
    const auto again = settingsArguments(withCrLf(text), "/base");
    check(args.index() == again.index());
    if (const auto *a = std::get_if<std::vector<std::string>>(&args)) {
        check(*a == std::get<std::vector<std::string>>(again));
        const Parsed parsed = parseArguments(*a);
        check(parsed.options.has_value() || !parsed.error.empty());
        if (parsed.options && !parsed.options->poni.empty())
            check(!effectiveSettings(*parsed.options).empty());
    } else {
        check(std::get<std::string>(args).starts_with("line "));
    }

    const auto table = parseTable(text);
    check(table.index() == parseTable(withCrLf(text)).index());
    if (const auto *t = std::get_if<Table>(&table))
        check(!t->x.empty() && t->x.size() == t->intensity.size() && t->x.size() == t->sigma.size());
    if (const auto summary = parseSummary(text))
        check(summary->shardCount > 0);
    return 0;
}
