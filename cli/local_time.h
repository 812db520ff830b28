// Local time conversion for the billtally process: mktime answered from a per-thread cache of
// glibc's own answers, so that concurrent callers rarely take glibc's time-zone lock.
#pragma once

#include <ctime>

namespace cli {

// Same result and same normalised *t as glibc's mktime for the current TZ.
time_t CachedLocalTime(struct tm* t);

}  // namespace cli
