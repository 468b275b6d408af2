#ifndef KESTRINO_JOURNAL_UTC_TIME_H_
#define KESTRINO_JOURNAL_UTC_TIME_H_

#include <cstdint>
#include <string>

namespace kestrino {

constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;

// A moment in UTC on the proleptic Gregorian calendar, as the journal names
// and its lines give it.
struct UtcParts {
  int64_t year;
  int month, day, hour, minute, second, microsecond;
};

// The parts of a moment given in microseconds since 1970-01-01 00:00 UTC,
// and back. REQUIRES (back): the parts of a real date and time.
UtcParts UtcPartsOf(int64_t utc_us);
int64_t UtcMicrosecondsOf(const UtcParts& parts);

// "2026-12-13T10:46:57.123456Z".
std::string UtcText(int64_t utc_us);

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_UTC_TIME_H_
