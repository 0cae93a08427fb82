/*
 * Holds one notice per thread: a scope swaps its own in and restores the former when destroyed, so
 * scopes must end in reverse order.
 */
#include "release_notice.h"

#include <utility>

#include "gridalloc.h"

namespace {
thread_local karven::ReleaseNotice current_notice;
}

namespace karven {

ReleaseNoticeScope::ReleaseNoticeScope(ReleaseNotice notice)
    : previous_(std::exchange(current_notice, std::move(notice)))
{
}

ReleaseNoticeScope::~ReleaseNoticeScope() { current_notice = std::move(previous_); }

} // namespace karven

void gridalloc_release_notice(int NbLig)
{
    if (current_notice)
        current_notice(NbLig);
}
