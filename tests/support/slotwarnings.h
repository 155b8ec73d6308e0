// Makes the running test fail when Qt reports a slot named on_<object>_<signal> that found no matching
// signal: that is what a renamed form widget leaves behind, and Qt only warns about it.
#pragma once

namespace ombrix::test {

// Installs the check for the rest of the process (call it in initTestCase); other messages pass on
// to the handler that was installed before.
void failOnUnmatchedSlots();

} // namespace ombrix::test
