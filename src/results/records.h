#pragma once
// The records of a run kept in memory: what a results file holds of the
// times, the head and concentration maps and the observation wells' series,
// taken at the same points and with the same fill values, without a file.
// A model driven from outside asks for them (records = memory) when it wants
// the run's series and not the file: an ensemble member, for one.

#include <memory>

#include <plumex/bmi.h>

#include "results/observer.h"

namespace plumex::results {

// The fill value of the records (the NetCDF default fill of the type).
inline constexpr double kRecordFill64 = 9.9692099683868690e+36;
inline constexpr float kRecordFill32 = 9.9692099683868690e+36f;

// An observer that appends every record to `into`; the records stay there
// however the run ends.
std::unique_ptr<Observer> make_records_keeper(std::shared_ptr<RunRecords> into);

}  // namespace plumex::results
