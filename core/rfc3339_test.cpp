#include "core/rfc3339.h"

#include <gtest/gtest.h>

namespace tivro::core {
namespace {

using namespace std::chrono;

const system_clock::time_point kBase =
    system_clock::time_point(seconds(1'700'000'000));  // 2023-11-14T22:13:20Z

TEST(Rfc3339, WritesTheFractionInEitherStyle) {
  struct Case {
    nanoseconds extra;
    const char* micros;
    const char* auto_si;
  };
  const Case cases[] = {
      {nanoseconds(0), "2023-11-14T22:13:20+00:00", "2023-11-14T22:13:20+00:00"},
      {milliseconds(500), "2023-11-14T22:13:20.5+00:00", "2023-11-14T22:13:20.500+00:00"},
      {microseconds(123456), "2023-11-14T22:13:20.123456+00:00", "2023-11-14T22:13:20.123456+00:00"},
      {microseconds(1), "2023-11-14T22:13:20.000001+00:00", "2023-11-14T22:13:20.000001+00:00"},
      {nanoseconds(7), "2023-11-14T22:13:20+00:00", "2023-11-14T22:13:20.000000007+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(kBase + c.extra, Rfc3339Fraction::Micros), c.micros);
    EXPECT_EQ(format_rfc3339_utc(kBase + c.extra, Rfc3339Fraction::AutoSi), c.auto_si);
  }
}

TEST(Rfc3339, WritesTheWallTimeOfTheOffset) {
  EXPECT_EQ(format_rfc3339(kBase, hours(2), Rfc3339Fraction::AutoSi), "2023-11-15T00:13:20+02:00");
  EXPECT_EQ(format_rfc3339(kBase, -(hours(5) + minutes(30)), Rfc3339Fraction::AutoSi),
            "2023-11-14T16:43:20-05:30");
}

TEST(Rfc3339, ReadsWhatItWritesAndTheOtherAllowedForms) {
  const auto t = kBase + microseconds(123456);
  for (auto offset : {seconds(0), seconds(7200), seconds(-19800)})
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t, offset, Rfc3339Fraction::AutoSi)), t);
  struct Case {
    const char* text;
    sys_time<nanoseconds> expected;
  };
  const Case cases[] = {
      {"2023-11-14T22:13:20Z", kBase},
      {"2023-11-14t22:13:20z", kBase},
      {"2023-11-14 23:13:20+01:00", kBase},
      {"2023-11-14T22:13:20.1234567891Z", kBase + nanoseconds(123456789)},
      {"2023-02-31T00:00:00Z", sys_days(2023y / March / 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  for (const char* bad :
       {"", "2023-11-14", "2023-11-14T22:13:20", "2023-11-14T22:13:20.Z", "2023-13-01T00:00:00Z",
        "2023-11-00T00:00:00Z", "2023-11-14T22:13:20+0100", "2023/11/14T22:13:20Z", "2023-11-14T22:13:20Zx"})
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tivro::core
