// The last line of defence of every reader of outside data (files, payloads, a peer's messages): its
// public function catches whatever the code below it throws and returns its own error value instead,
// so that a damaged or hostile input never ends the program.
#pragma once

#include <optional>
#include <string>

namespace ombrix {

// The reason, in words, for the exception being handled; call it only inside a catch block.
// Running out of memory is a possible outcome of a large input. Any other exception is a fault in a
// reader: a build with OMBRIX_TRAP_UNEXPECTED (the fuzz targets) stops there, so that the fuzzer
// reports the fault instead of the boundary hiding it.
std::string currentExceptionReason();

// Runs `read` (which gives a std::optional) and turns an exception into nothing, with its reason in
// `error` when asked.
template <class Read> auto guardedRead(std::string *error, Read &&read) -> decltype(read())
{
    try {
        return read();
    } catch (...) {
        if (error)
            *error = currentExceptionReason();
        return std::nullopt;
    }
}

} // namespace ombrix
