/*
 * Composes the message once at construction, leaving out a step or move that is zero or negative.
 */
#include "model/errors.h"

#include <utility>

namespace plumex {

namespace {

std::string model_error_text(const std::string& problem, int32_t step, int32_t move) {
  std::string text = problem;
  if (move > 0) text += " (particle move IMOV = " + std::to_string(move) + ")";
  if (step > 0) text += " in flow time step N = " + std::to_string(step);
  return text;
}

}  // namespace

// The base class is initialized first, so the text is formed before problem_ is moved from.
ModelError::ModelError(std::string problem_, int32_t step_, int32_t move_)
    : std::runtime_error(model_error_text(problem_, step_, move_)),
      problem(std::move(problem_)),
      step(step_),
      move(move_) {}

}  // namespace plumex
