/*
 * Converts a metric family into an io.prometheus.client message and has the protobuf library write
 * it, as length-prefixed binary or as text. ToProto does the conversion for the binary and both
 * text forms, so they carry the same data.
 */
#include "exposition/protobuf_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>

#include <chrono>

namespace exposition {
namespace {

namespace pb = io::prometheus::client;

void SetTimestamp(google::protobuf::Timestamp& timestamp, std::chrono::system_clock::time_point time) {
  // Whole seconds rounded down, so that the nanoseconds are never negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  timestamp.set_seconds(seconds.time_since_epoch().count());
  // A time 1.5 s before the epoch gives seconds -2 and nanos 500000000; truncating would give -1
  // and a negative rest.
  timestamp.set_nanos(static_cast<int32_t>(std::chrono::nanoseconds(time - seconds).count()));
}

void AppendText(std::string& out, const prom::MetricFamily& family, bool single_line) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  std::string text;
  printer.PrintToString(ToProto(family), &text);
  out += text;
  out += '\n';
}

}  // namespace

pb::MetricFamily ToProto(const prom::MetricFamily& family) {
  pb::MetricFamily message;
  message.set_name(family.name);
  message.set_help(family.help);
  message.set_type(family.type == prom::MetricType::kCounter ? pb::COUNTER : pb::GAUGE);
  for (const prom::Metric& metric : family.metrics) {
    pb::Metric& series = *message.add_metric();
    for (const prom::LabelPair& label : metric.labels) {
      pb::LabelPair& pair = *series.add_label();
      pair.set_name(label.name);
      pair.set_value(label.value);
    }
    // Any type other than counter is written as a gauge, and its creation time is dropped.
    if (family.type == prom::MetricType::kCounter) {
      pb::Counter& counter = *series.mutable_counter();
      counter.set_value(metric.value);
      if (metric.created) SetTimestamp(*counter.mutable_created_timestamp(), *metric.created);
    } else {
      series.mutable_gauge()->set_value(metric.value);
    }
  }
  return message;
}

void AppendDelimitedFamily(std::string& out, const prom::MetricFamily& family) {
  const pb::MetricFamily message = ToProto(family);
  // ByteSizeLong also stores the sizes of nested messages, which SerializeWithCachedSizes below
  // relies on, so the message must not change in between.
  const size_t size = message.ByteSizeLong();
  // The coded stream is destroyed first and hands back its unused buffer then, so `out` has its
  // final length only on return.
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.WriteVarint32(static_cast<uint32_t>(size));
  message.SerializeWithCachedSizes(&coded);
}

void AppendProtoTextFamily(std::string& out, const prom::MetricFamily& family) { AppendText(out, family, false); }

void AppendCompactTextFamily(std::string& out, const prom::MetricFamily& family) { AppendText(out, family, true); }

}  // namespace exposition
