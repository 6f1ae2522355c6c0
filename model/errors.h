#pragma once
// A failure of the model's own arithmetic (a head iteration that diverges, a
// velocity or concentration leaving the range of its width): not bad input,
// though bad input usually causes it. Carries where it happened.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace plumex {

class ModelError : public std::runtime_error {
 public:
  // `problem` says what failed and where (node IX = , IY = or subgrid cell);
  // step and move are the flow time step N and particle move IMOV (0 when the
  // failure is not inside one).
  explicit ModelError(std::string problem, int32_t step = 0, int32_t move = 0);
  std::string problem;
  int32_t step = 0;
  int32_t move = 0;
};

}  // namespace plumex
