#include "exporter.h"

namespace exporter {

util::Error Run(std::string_view, std::string_view) { return {}; }

}  // namespace exporter
