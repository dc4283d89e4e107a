#pragma once

// The protobuf forms of the exposition: each appends one family to `out`.

#include <string>

#include "prom/model.h"
#include "proto/metrics.pb.h"

namespace exposition {

// The family as a message of the io.prometheus.client data model; counter series carry their
// creation time.
io::prometheus::client::MetricFamily ToProto(const prom::MetricFamily& family);

// The message preceded by its length as a base-128 varint.
void AppendDelimitedFamily(std::string& out, const prom::MetricFamily& family);

// The message in the protobuf text format over several lines, then a line feed.
void AppendProtoTextFamily(std::string& out, const prom::MetricFamily& family);

// The message in the protobuf text format on one line, then a line feed.
void AppendCompactTextFamily(std::string& out, const prom::MetricFamily& family);

}  // namespace exposition
