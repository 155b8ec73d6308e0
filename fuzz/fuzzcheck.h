// The one way a fuzz target reports a broken promise: a trap, which libFuzzer records as a crash with the
// input that caused it.
#pragma once

namespace ombrix::fuzz {

inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace ombrix::fuzz
