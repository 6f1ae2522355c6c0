/*
 * Reads, checks and writes civil dates, and moves them by a number of seconds. Text is parsed at
 * fixed positions, and a date the calendar lacks is refused. To move a date, iso_date_after turns
 * the origin into a day number, adds in whole milliseconds since 1970 and splits the sum back into
 * fields. The two day conversions are inverses built on the same 719468-day shift, so they must
 * change together.
 */
#include "results/calendar.h"

#include <cmath>
#include <cstdio>

namespace plumex::results {

namespace {

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t days_in_month(int64_t y, int32_t m) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar
// (the eras of 400 years, each of 146097 days, counted from March).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count in the year before, which puts the leap day last. 1970-01-01 gives
  // year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Leap days come out before the division by 365. For the era's last day, doe 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// The digits of text[at, at + n) as a number, or -1 when one is not a digit.
int32_t digits(std::string_view text, std::size_t at, std::size_t n) {
  int32_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::string formatted(const CivilTime& t, char between) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day, between, t.hour, t.minute,
                t.second);
  return buf;
}

}  // namespace

std::optional<CivilTime> read_civil_time(std::string_view text) {
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  CivilTime t;
  // A field with a non-digit becomes -1, which the range tests below refuse.
  t.year = digits(text, 0, 4);
  t.month = digits(text, 5, 2);
  t.day = digits(text, 8, 2);
  if (text.size() == 19) {
    if (text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    t.hour = digits(text, 11, 2);
    t.minute = digits(text, 14, 2);
    t.second = digits(text, 17, 2);
  }
  // The month is tested before days_in_month, which uses it as a table index.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month))
    return std::nullopt;
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return std::nullopt;
  return t;
}

std::string iso_text(const CivilTime& t) { return formatted(t, 'T'); }

std::string cf_seconds_since(const CivilTime& t) { return "seconds since " + formatted(t, ' '); }

std::string iso_date_after(const CivilTime& origin, double seconds) {
  // 10000 years is about 3.2e11 s: beyond that no four-digit year is left.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 4e11) return "";
  const int64_t start = days_from_civil(origin.year, origin.month, origin.day) * 86400 + origin.hour * 3600 +
                        origin.minute * 60 + origin.second;
  // Milliseconds after the epoch, rounded once from the exact elapsed time.
  const int64_t ms = start * 1000 + static_cast<int64_t>(std::llround(seconds * 1000.0));
  // Rounds down, also before 1970, so that milli stays within 0 to 999. With ms = -500, total_s is
  // -1 and milli 500; day is then -1 and in_day 86399, giving 1969-12-31T23:59:59.500.
  const int64_t total_s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const int64_t milli = ms - total_s * 1000;
  const int64_t day = total_s >= 0 ? total_s / 86400 : -((-total_s + 86399) / 86400);
  const int64_t in_day = total_s - day * 86400;
  int64_t y = 0, m = 0, d = 0;
  civil_from_days(day, y, m, d);
  if (y < 1 || y > 9999) return "";
  CivilTime t{static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d),
              static_cast<int32_t>(in_day / 3600), static_cast<int32_t>(in_day / 60 % 60),
              static_cast<int32_t>(in_day % 60)};
  std::string out = formatted(t, 'T');
  if (milli != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(milli));
    out += buf;
  }
  return out;
}

}  // namespace plumex::results
