#pragma once
// The date the results files count their time from: a civil date and time of
// the proleptic Gregorian calendar (UTC), read from the command line, written
// as the origin of a CF time unit and, moved on by a number of seconds, as an
// ISO 8601 date in the CSV series.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumex::results {

struct CivilTime {
  int32_t year = 1970, month = 1, day = 1;
  int32_t hour = 0, minute = 0, second = 0;
};

// The origin without --start-date: 1970-01-01 00:00:00, the POSIX epoch.
inline constexpr CivilTime kDefaultTimeOrigin{};

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", decimal digits only, a day that the
// calendar has (years 0001 to 9999); nothing when the text is not one.
std::optional<CivilTime> read_civil_time(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS".
std::string iso_text(const CivilTime& t);

// The unit of a time coordinate counted from t: "seconds since YYYY-MM-DD HH:MM:SS".
std::string cf_seconds_since(const CivilTime& t);

// The ISO 8601 date `seconds` after `origin` ("YYYY-MM-DDTHH:MM:SS", with
// ".mmm" when the time is not a whole second at the millisecond), or empty
// when it is not finite or falls outside the years 0001 to 9999.
std::string iso_date_after(const CivilTime& origin, double seconds);

}  // namespace plumex::results
