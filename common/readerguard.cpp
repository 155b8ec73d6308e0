/*
 * Turns the exception being handled into a short reason by rethrowing it and matching the most
 * specific type first.
 */
#include "readerguard.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace ombrix {

std::string currentExceptionReason()
{
    try {
        // With no exception in flight, this would call std::terminate.
        throw;
    } catch (const std::bad_alloc &) {
        return "not enough memory to read it";
    } catch (const std::exception &e) {
#ifdef OMBRIX_TRAP_UNEXPECTED
        __builtin_trap();
#endif
        return std::string("it could not be read (") + e.what() + ")";
    } catch (...) {
#ifdef OMBRIX_TRAP_UNEXPECTED
        __builtin_trap();
#endif
        return "it could not be read";
    }
}

} // namespace ombrix
