#pragma once
// Seconds per day and per year (a year of 365.25 days), the divisors of every
// time the report prints in days or years. Each comes at the two widths the
// printed times are computed in: an 8-byte quotient of an 8-byte time (rounded
// once into the 4-byte value printed), or a 4-byte quotient of a 4-byte time.
// The digits printed depend on the width, so each computation keeps its own.

namespace plumex {

inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kSecondsPerYear = 31557600.0;
inline constexpr float kSecondsPerDayShort = 86400.0f;
inline constexpr float kSecondsPerYearShort = 31557600.0f;

}  // namespace plumex
