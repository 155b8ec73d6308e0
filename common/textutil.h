// Small ASCII text helpers shared by the readers, the server and the tools. File formats and request keys
// are ASCII; these never depend on the C locale.
#pragma once

#include <string>
#include <string_view>

namespace ombrix::text {

constexpr char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b);
bool endsWithNoCase(std::string_view text, std::string_view suffix);
std::string lowered(std::string_view text);

} // namespace ombrix::text
