#include "jobhub.h"

namespace ombrix::jobs {

const char *jobKindName(JobKind kind)
{
    return kind == JobKind::Waxs ? "waxs" : "saxs";
}

} // namespace ombrix::jobs
