/*
 * Checks date and time conversions on values stored as a double, where whole days count from
 * 1899-12-30 and the fraction is the time of day, and checks rounding to integers.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/dates.h>
#include <nvk/rtl/exception.h>

namespace nvk::rtl {
namespace {

TEST(Dates, EncodeAndDecodeRoundTrip) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2024, 6, 2), 45445.0);
  int y, m, d;
  DecodeDate(45445.75, y, m, d);
  // Packs the parts into one number so that one comparison covers them; the fraction .75 must not
  // affect the date.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240602);
  int h, mi, s, ms;
  DecodeTime(EncodeTime(13, 45, 30, 250), h, mi, s, ms);
  // 13, 45, 30 and 250 pack into 134530250.
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 134530250);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(Dates, WeekdaysMonthStartsAndDays) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 9, 1)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 1)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 5, 1)), 4);  // Wednesday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
  // Adds half a day to show that the time is dropped too.
  EXPECT_EQ(StartOfTheMonth(EncodeDate(2024, 6, 30) + 0.5), EncodeDate(2024, 6, 1));
  EXPECT_EQ(DayOf(EncodeDate(2024, 2, 29)), 29);
  EXPECT_EQ(Date(), static_cast<double>(static_cast<int64_t>(Now())));
}

TEST(Dates, RoundTiesToEven) {
  EXPECT_EQ(Round(0.5), 0);
  EXPECT_EQ(Round(1.5), 2);
  EXPECT_EQ(Round(2.5), 2);
  EXPECT_EQ(Round(-1.5), -2);
  // Not a tie, so the nearest integer wins.
  EXPECT_EQ(Round(2.45), 2);
}

}  // namespace
}  // namespace nvk::rtl
