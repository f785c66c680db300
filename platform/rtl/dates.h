#pragma once
// TDateTime and the date functions of the framework.

#include <cstdint>

namespace nvk::rtl {

// Days since 30 December 1899 at midnight; the fraction is the time of day.
using TDateTime = double;

// The date of year/month/day at midnight; raises EConvertError for a date
// that does not exist ("Invalid argument to date encode").
TDateTime EncodeDate(int Year, int Month, int Day);
// The time of day as a fraction of a day; raises EConvertError out of range.
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
// The calendar date of a TDateTime (the time of day is ignored).
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
// The time of day of a TDateTime, to the millisecond.
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);

// The current local date at midnight, and the current local date and time.
TDateTime Date();
TDateTime Now();

// 1 for Sunday up to 7 for Saturday.
int DayOfWeek(TDateTime Value);
// The first day of the date's month, at midnight.
TDateTime StartOfTheMonth(TDateTime Value);
// The day of the month, 1 to 31.
int DayOf(TDateTime Value);

// Rounds to the nearest whole number, ties to the even one (the framework's
// Round), as a 64-bit integer.
int64_t Round(double Value);

}  // namespace nvk::rtl
