/*
 * Converts between calendar fields and a day count held in a double, using std::chrono for the
 * calendar arithmetic. Dates pass through whole days relative to the Unix epoch, shifted by
 * kEpochOffset, and times through milliseconds of a day. The other date functions are built on
 * these conversions.
 */
#include <nvk/rtl/dates.h>
#include <nvk/rtl/exception.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace nvk::rtl {

namespace {

using namespace std::chrono;

// 30 December 1899 as days relative to the Unix epoch.
constexpr int64_t kEpochOffset = -25569;

bool ValidDate(int y, int m, int d) {
  // The calendar check knows leap years: 29 February 1900 is refused, 29 February 2000 accepted.
  return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}
             .ok() &&
         y >= 1 && y <= 9999;
}

int64_t WholeDays(TDateTime v) {
  // The integral part counts days; a negative value's time runs from the
  // same day's midnight, so truncate toward zero.
  return static_cast<int64_t>(std::trunc(v));
}

}  // namespace

TDateTime EncodeDate(int Year, int Month, int Day) {
  if (!ValidDate(Year, Month, Day)) throw EConvertError(u"Invalid argument to date encode");
  sys_days days{year_month_day{year{Year}, month{static_cast<unsigned>(Month)},
                               day{static_cast<unsigned>(Day)}}};
  // Subtracting the negative offset adds 25569, so 1 January 1970 gives 25569.
  return static_cast<double>(days.time_since_epoch().count() - kEpochOffset);
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
    throw EConvertError(u"Invalid argument to time encode");
  // The double factors keep the division fractional: 06:00 is 21600000 / 86400000 = 0.25.
  return (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / 86400000.0;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  year_month_day ymd{sys_days{days{WholeDays(Value) + kEpochOffset}}};
  Year = static_cast<int>(ymd.year());
  Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  double frac = std::fabs(Value - std::trunc(Value));
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
  // Rounding can reach a full day, which would decode as hour 24; the last millisecond is used
  // instead, since DecodeDate does not move to the next day.
  if (ms >= 86400000) ms = 86399999;
  Hour = static_cast<int>(ms / 3600000);
  Min = static_cast<int>(ms / 60000 % 60);
  Sec = static_cast<int>(ms / 1000 % 60);
  MSec = static_cast<int>(ms % 1000);
}

TDateTime Now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  // tm_year counts from 1900 and tm_mon from 0; the clock is read in whole seconds, so the
  // milliseconds are 0.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0);
}

TDateTime Date() { return std::trunc(Now()); }

int DayOfWeek(TDateTime Value) {
  // Day 0 (30 December 1899) was a Saturday.
  int64_t d = WholeDays(Value);
  // Adding 7 makes the remainder of a negative day non-negative, and 6 shifts the week: day 0
  // gives 6 + 1 = 7, day -1 gives 5 + 1 = 6, a Friday.
  return static_cast<int>(((d % 7) + 7 + 6) % 7) + 1;
}

TDateTime StartOfTheMonth(TDateTime Value) {
  int y, m, d;
  DecodeDate(Value, y, m, d);
  return EncodeDate(y, m, 1);
}

int DayOf(TDateTime Value) {
  int y, m, d;
  DecodeDate(Value, y, m, d);
  return d;
}

// Ties go to even under the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
int64_t Round(double Value) { return static_cast<int64_t>(std::nearbyint(Value)); }

}  // namespace nvk::rtl
