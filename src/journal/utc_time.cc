/*
 * Converts between microsecond counts and calendar fields in two steps: whole days go through
 * integer-only date arithmetic on 400-year eras, and the rest of the day splits by division. The
 * text form is built from the same fields. Nothing here keeps state or consults a time zone.
 */
#include "journal/utc_time.h"

#include <cstdio>

namespace kestrino {
namespace {

// Days since 1970-01-01 to the civil date, and back (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year and one
  // formula fits the month lengths.
  days += 719468;
  // Rounds down for negative days too: -1 gives era -1, which keeps of_era within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  // The last term keeps day 146096, the leap day that closes an era, in year 399 rather than 400.
  const int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  *month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

UtcParts UtcPartsOf(int64_t utc_us) {
  int64_t days = utc_us / kMicrosecondsPerDay;
  int64_t rest = utc_us % kMicrosecondsPerDay;
  // Division truncates toward zero, so -1 would stay on day 0; borrowing a day gives 1969-12-31
  // 23:59:59.999999.
  if (rest < 0) {
    rest += kMicrosecondsPerDay;
    --days;
  }
  UtcParts parts;
  CivilFromDays(days, &parts.year, &parts.month, &parts.day);
  parts.hour = static_cast<int>(rest / 3600000000LL);
  parts.minute = static_cast<int>(rest / 60000000 % 60);
  parts.second = static_cast<int>(rest / 1000000 % 60);
  parts.microsecond = static_cast<int>(rest % 1000000);
  return parts;
}

int64_t UtcMicrosecondsOf(const UtcParts& parts) {
  return DaysFromCivil(parts.year, parts.month, parts.day) * kMicrosecondsPerDay +
         ((static_cast<int64_t>(parts.hour) * 60 + parts.minute) * 60 + parts.second) * 1000000 +
         parts.microsecond;
}

std::string UtcText(int64_t utc_us) {
  const UtcParts parts = UtcPartsOf(utc_us);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%06dZ",
                static_cast<long long>(parts.year), parts.month, parts.day, parts.hour,
                parts.minute, parts.second, parts.microsecond);
  return text;
}

}  // namespace kestrino
