/*
 * Gives the request's name for a job kind; anything but Waxs counts as SAXS.
 */
#include "jobhub.h"
#include "requestkeys.h"

namespace ombrix::jobs {

const char *jobKindName(JobKind kind)
{
    return kind == JobKind::Waxs ? request::waxs : request::saxs;
}

} // namespace ombrix::jobs
