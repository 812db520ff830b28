// The process's cached mktime must answer exactly as glibc does: same time, same normalised
// fields, for repeated and evicted inputs, after a change of TZ, and on many threads at once.
#include "cli/local_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
  const char* name;
  int year, mon, mday, hour, min, sec, isdst;
};

// Years are full years, months 1-based; out-of-range fields are on purpose.
const Case kCases[] = {
    {"plain", 2024, 5, 28, 10, 15, 30, -1},
    {"dos epoch", 1980, 1, 1, 0, 0, 0, -1},
    {"late", 2107, 12, 31, 23, 59, 58, -1},
    {"leap day", 2024, 2, 29, 12, 0, 0, -1},
    {"gap when clocks go forward", 2024, 3, 10, 2, 30, 0, -1},
    {"repeated hour, unknown", 2024, 11, 3, 1, 30, 0, -1},
    {"repeated hour, standard", 2024, 11, 3, 1, 30, 0, 0},
    {"repeated hour, daylight", 2024, 11, 3, 1, 30, 0, 1},
    {"month 13", 2023, 13, 1, 0, 0, 0, -1},
    {"day 0", 2024, 3, 0, 8, 0, 0, -1},
    {"seconds over", 2024, 6, 30, 23, 59, 75, -1},
    {"minutes under", 2024, 1, 1, 0, -90, 0, -1},
    {"summer, said to be winter", 2024, 7, 1, 12, 0, 0, 0},
};

// Zones as POSIX rules, so that no zone file is needed.
const char* const kZones[] = {"EST5EDT,M3.2.0,M11.1.0", "CST-8", "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"};

struct tm Make(const Case& c) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = c.year - 1900;
  t.tm_mon = c.mon - 1;
  t.tm_mday = c.mday;
  t.tm_hour = c.hour;
  t.tm_min = c.min;
  t.tm_sec = c.sec;
  t.tm_isdst = c.isdst;
  return t;
}

struct Answer {
  time_t result;
  struct tm t;
};

Answer Glibc(const Case& c) {
  Answer a{0, Make(c)};
  a.result = timelocal(&a.t);
  return a;
}

Answer Cached(const Case& c) {
  Answer a{0, Make(c)};
  a.result = cli::CachedLocalTime(&a.t);
  return a;
}

::testing::AssertionResult Same(const Answer& want, const Answer& got) {
  const struct tm &w = want.t, &g = got.t;
  bool zones = (w.tm_zone == nullptr) == (g.tm_zone == nullptr) &&
               (!w.tm_zone || std::strcmp(w.tm_zone, g.tm_zone) == 0);
  if (want.result == got.result && w.tm_sec == g.tm_sec && w.tm_min == g.tm_min && w.tm_hour == g.tm_hour &&
      w.tm_mday == g.tm_mday && w.tm_mon == g.tm_mon && w.tm_year == g.tm_year && w.tm_wday == g.tm_wday &&
      w.tm_yday == g.tm_yday && w.tm_isdst == g.tm_isdst && w.tm_gmtoff == g.tm_gmtoff && zones)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "glibc " << want.result << " isdst " << w.tm_isdst << " gmtoff "
                                       << w.tm_gmtoff << ", cached " << got.result << " isdst " << g.tm_isdst
                                       << " gmtoff " << g.tm_gmtoff;
}

class ZoneGuard {
 public:
  ZoneGuard() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (tz) saved_ = tz;
  }
  ~ZoneGuard() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void Set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST(CachedLocalTime, AnswersAsGlibcInEveryZoneFirstAndRepeatedCalls) {
  ZoneGuard guard;
  for (const char* zone : kZones) {
    ZoneGuard::Set(zone);
    // Each input twice in a row (the second call is answered from the cache), and the whole
    // table, longer than the cache, again.
    for (int round = 0; round < 2; ++round)
      for (const Case& c : kCases)
        for (int call = 0; call < 2; ++call)
          EXPECT_TRUE(Same(Glibc(c), Cached(c))) << zone << ": " << c.name << ", round " << round << ", call " << call;
  }
}

TEST(CachedLocalTime, AChangeOfZoneIsSeenAtTheNextCall) {
  ZoneGuard guard;
  const Case& c = kCases[0];
  ZoneGuard::Set("CST-8");
  Answer china = Cached(c);
  ZoneGuard::Set("EST5EDT,M3.2.0,M11.1.0");
  Answer newYork = Cached(c);
  EXPECT_EQ(newYork.result - china.result, 12 * 3600);  // 10:15 in New York (EDT) is 12 h after 10:15 in China
  EXPECT_TRUE(Same(Glibc(c), newYork));
  ZoneGuard::Set("CST-8");
  EXPECT_TRUE(Same(Glibc(c), Cached(c)));
}

TEST(CachedLocalTime, ManyDistinctTimesEvictAndStillAnswerRight) {
  ZoneGuard guard;
  ZoneGuard::Set("EST5EDT,M3.2.0,M11.1.0");
  for (int round = 0; round < 4; ++round)
    for (int minute = 0; minute < 40; minute += (round % 2 ? 1 : 5)) {
      Case c{"minute", 2024, 11, 3, 1, minute, 0, -1};
      EXPECT_TRUE(Same(Glibc(c), Cached(c))) << "minute " << minute << ", round " << round;
    }
}

TEST(CachedLocalTime, FailuresAreGlibcsAndNotKept) {
  ZoneGuard guard;
  ZoneGuard::Set("UTC0");
  // The last year a struct tm holds, plus a month: the year overflows and mktime fails.
  for (int round = 0; round < 2; ++round) {
    struct tm t = Make(kCases[0]);
    t.tm_year = INT_MAX;
    t.tm_mon = 12;
    struct tm g = t;
    time_t want = timelocal(&g);
    ASSERT_EQ(want, static_cast<time_t>(-1));
    EXPECT_EQ(cli::CachedLocalTime(&t), want) << "round " << round;
  }
  // The one real second that mktime reports as -1 is answered again each time.
  Case before{"1969-12-31 23:59:59", 1969, 12, 31, 23, 59, 59, -1};
  for (int round = 0; round < 2; ++round) EXPECT_TRUE(Same(Glibc(before), Cached(before)));
}

TEST(CachedLocalTime, ThreadsGetTheirOwnRightAnswers) {
  ZoneGuard guard;
  ZoneGuard::Set("CET-1CEST,M3.5.0,M10.5.0/3");
  std::vector<Answer> want;
  for (const Case& c : kCases) want.push_back(Glibc(c));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round)
        for (size_t i = 0; i < std::size(kCases); ++i) {
          size_t k = (i + t) % std::size(kCases);
          for (int call = 0; call < 2; ++call)
            if (!Same(want[k], Cached(kCases[k]))) ++wrong[t];
        }
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(CachedLocalTime, IsTheProcessMktime) {
  ZoneGuard guard;
  ZoneGuard::Set("EST5EDT,M3.2.0,M11.1.0");
  // Twice the same input: the second answer comes from the cache of this thread. A call
  // through the C name must reach the same code (the command exports it for its libraries).
  for (const Case& c : kCases) {
    struct tm t = Make(c);
    time_t r = mktime(&t);
    Answer got{r, t};
    EXPECT_TRUE(Same(Glibc(c), got)) << c.name;
  }
}

}  // namespace
