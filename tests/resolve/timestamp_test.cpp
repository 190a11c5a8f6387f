#include "resolve/timestamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "tests/support/scoped_env.h"

namespace resolve {
namespace {

TEST(TimestampSeconds, CountsFromEightOClockOnNewYear1970) {
  struct Case {
    const char* what_it_proves;
    LocalTime time;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"the origin", {.year = 1970, .month = 1, .day = 1, .hour = 8}, 0},
      {"before the origin is negative", {.year = 1970, .month = 1, .day = 1}, -8 * 3600},
      {"a leap day",
       {.year = 2024, .month = 2, .day = 29, .hour = 12, .minute = 30, .second = 5},
       1709181005},
      {"the far side of 2038", {.year = 2040, .month = 1, .day = 1, .hour = 8}, 2208988800},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timestamp_seconds(c.time), c.expected) << c.what_it_proves;
}

// The zone is read again when the test sets it, and again when it is put back.
struct TimeZone {
  explicit TimeZone(const char* zone) : variable(std::in_place, "TZ", zone) { ::tzset(); }
  ~TimeZone() {
    variable.reset();
    ::tzset();
  }
  std::optional<testing_support::ScopedEnv> variable;
};

TEST(TimestampSeconds, NowFollowsTheLocalClock) {
  struct Case {
    const char* zone;  // a POSIX TZ value
    std::int64_t utc_offset;
  };
  const Case cases[] = {
      {"CST-8", 8 * 3600},                  // where the seconds are Unix time
      {"NST+3:30", -(3 * 3600 + 30 * 60)},  // three and a half hours behind UTC
  };
  for (const Case& c : cases) {
    const TimeZone zone(c.zone);
    // This test's own clock, moved to the zone's wall clock and counted from 08:00.
    const std::int64_t shift = c.utc_offset - 8 * 3600;
    const std::int64_t before = std::time(nullptr) + shift;
    const std::int64_t now = timestamp_seconds();
    const std::int64_t after = std::time(nullptr) + shift;
    EXPECT_GE(now, before) << c.zone;
    EXPECT_LE(now, after) << c.zone;
  }
}

}  // namespace
}  // namespace resolve
