#pragma once

// A resource's state: the number an update carries and the table keeps (ResState), and the three of
// its values that mean something (ResourceState), with their texts. The one place that maps
// between number, state and text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace metrics {

// Any number an update names is kept; only 0, 1 and 2 are states (see ResourceState).
using ResState = int64_t;

enum class ResourceState : ResState { ok = 0, soft = 1, hard = 2 };

constexpr ResState StateNumber(ResourceState state) { return static_cast<ResState>(state); }

// The state the number stands for, or nullopt for a number that is none.
constexpr std::optional<ResourceState> StateOfNumber(ResState number) {
  if (number < StateNumber(ResourceState::ok) || number > StateNumber(ResourceState::hard)) return std::nullopt;
  return static_cast<ResourceState>(number);
}

// "ok", "soft" or "hard".
constexpr std::string_view StateText(ResourceState state) {
  switch (state) {
    case ResourceState::ok: return "ok";
    case ResourceState::soft: return "soft";
    case ResourceState::hard: return "hard";
  }
  return "ok";
}

// The state named by "ok", "soft" or "hard", or nullopt.
constexpr std::optional<ResourceState> StateNamed(std::string_view text) {
  for (ResourceState state : {ResourceState::ok, ResourceState::soft, ResourceState::hard}) {
    if (text == StateText(state)) return state;
  }
  return std::nullopt;
}

}  // namespace metrics
