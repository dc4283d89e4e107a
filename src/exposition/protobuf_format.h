#pragma once

// The protobuf forms of the exposition (the io.prometheus.client data model): each appends one
// family to `out`, byte for byte as the reference protobuf library writes the same message.
// Counter series carry their creation time.

#include <string>

#include "prom/model.h"

namespace exposition {

// The message preceded by its length as a base-128 varint.
void AppendDelimitedFamily(std::string& out, const prom::MetricFamily& family);

// The message in the protobuf text format over several lines, then a line feed.
void AppendProtoTextFamily(std::string& out, const prom::MetricFamily& family);

// The message in the protobuf text format on one line, then a line feed.
void AppendCompactTextFamily(std::string& out, const prom::MetricFamily& family);

}  // namespace exposition
