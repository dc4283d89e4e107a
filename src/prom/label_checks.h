#pragma once

#include <string_view>

namespace prom {

// ASCII letters, digits and underscores, no leading digit; names starting with "__" are reserved.
bool IsValidLabelName(std::string_view name);

// Valid UTF-8.
bool IsValidLabelValue(std::string_view value);

}  // namespace prom
