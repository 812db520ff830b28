// mktime for the billtally process.
//
// libzip converts the time of every entry of a package with mktime when it opens one, and
// glibc's mktime takes the process-wide time-zone lock several times per call. With a worker
// per core opening packages, that one lock is taken by every thread for every zip entry.
// The entries of a package mostly carry the same few times, so each thread keeps its last
// conversions and asks glibc only for a time it has not converted yet. Every answer is
// glibc's own (timelocal is glibc's other name for the same function): the cache is keyed
// by every input field mktime reads and by the text of TZ, so a change of TZ is seen at the
// next call. Without TZ glibc may re-read /etc/localtime at any call, so nothing is kept.
//
// The executable exports this definition (see CMakeLists.txt), which the dynamic linker then
// binds for the libraries too.
#include "cli/local_time.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Entry {
  int key[7];
  struct tm out;
  time_t result;
};

constexpr int kEntries = 8;
constexpr size_t kMaxZoneText = 96;

struct Cache {
  char zone[kMaxZoneText] = {};
  bool zoneKnown = false;
  int used = 0;
  int next = 0;
  Entry entries[kEntries];
};

thread_local Cache cache;

void KeyOf(const struct tm& t, int key[7]) {
  key[0] = t.tm_sec;
  key[1] = t.tm_min;
  key[2] = t.tm_hour;
  key[3] = t.tm_mday;
  key[4] = t.tm_mon;
  key[5] = t.tm_year;
  key[6] = t.tm_isdst;
}

}  // namespace

namespace cli {

time_t CachedLocalTime(struct tm* t) {
  const char* zone = std::getenv("TZ");
  size_t zoneLength = zone ? std::strlen(zone) : 0;
  if (!t || !zone || zoneLength >= kMaxZoneText) return timelocal(t);
  Cache& c = cache;
  if (!c.zoneKnown || std::memcmp(c.zone, zone, zoneLength + 1) != 0) {
    std::memcpy(c.zone, zone, zoneLength + 1);
    c.zoneKnown = true;
    c.used = 0;
    c.next = 0;
  }
  int key[7];
  KeyOf(*t, key);
  for (int i = 0; i < c.used; ++i) {
    const Entry& e = c.entries[i];
    if (std::memcmp(e.key, key, sizeof key) == 0) {
      *t = e.out;
      return e.result;
    }
  }
  time_t result = timelocal(t);
  // (time_t)-1 is both the failure and one real second; neither is kept.
  if (result == static_cast<time_t>(-1)) return result;
  Entry& e = c.entries[c.next];
  std::memcpy(e.key, key, sizeof key);
  e.out = *t;
  e.result = result;
  c.next = (c.next + 1) % kEntries;
  if (c.used < kEntries) ++c.used;
  return result;
}

}  // namespace cli

extern "C" time_t mktime(struct tm* t) { return cli::CachedLocalTime(t); }
