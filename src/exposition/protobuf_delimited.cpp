// The binary protobuf form. Fields are written in field-number order; the model's strings, the
// family's type and the series' values are always present (proto2 fields that are set), while the
// timestamp's proto3 fields are left out when zero.

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "exposition/proto_timestamp.h"
#include "exposition/protobuf_format.h"

namespace exposition {
namespace {

// Field keys: field number << 3 | wire type (0 varint, 1 fixed 64-bit, 2 length-delimited).
constexpr char kFamilyName = 0x0A, kFamilyHelp = 0x12, kFamilyType = 0x18, kFamilyMetric = 0x22;
constexpr char kMetricLabel = 0x0A, kMetricGauge = 0x12, kMetricCounter = 0x1A;
constexpr char kLabelName = 0x0A, kLabelValue = 0x12;
constexpr char kValue = 0x09;  // Gauge.value and Counter.value
constexpr char kCounterCreated = 0x1A;
constexpr char kTimestampSeconds = 0x08, kTimestampNanos = 0x10;
constexpr uint64_t kCounterType = 0, kGaugeType = 1;
constexpr size_t kDoubleFieldSize = 1 + 8;
constexpr size_t kTypeFieldSize = 1 + 1;  // both types are one-byte varints

size_t VarintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

void AppendVarint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
  out += static_cast<char>(value);
}

// A length-delimited field with a one-byte key and a payload of `size` bytes.
size_t FieldSize(size_t size) { return 1 + VarintSize(size) + size; }

void AppendFieldHead(std::string& out, char key, size_t size) {
  out += key;
  AppendVarint(out, size);
}

void AppendString(std::string& out, char key, std::string_view text) {
  AppendFieldHead(out, key, text.size());
  out += text;
}

void AppendDouble(std::string& out, char key, double value) {
  out += key;
  auto bits = std::bit_cast<uint64_t>(value);
  for (int byte = 0; byte < 8; ++byte, bits >>= 8) out += static_cast<char>(bits & 0xFF);
}

// Negative int64 and int32 values are written as their 64-bit two's complement.
size_t TimestampSize(const ProtoTimestamp& timestamp) {
  size_t size = 0;
  if (timestamp.seconds != 0) size += 1 + VarintSize(static_cast<uint64_t>(timestamp.seconds));
  if (timestamp.nanos != 0) size += 1 + VarintSize(static_cast<uint64_t>(timestamp.nanos));
  return size;
}

// Only counter series carry their creation time.
std::optional<ProtoTimestamp> CreatedOf(const prom::Metric& metric, prom::MetricType type) {
  if (type != prom::MetricType::kCounter || !metric.created) return std::nullopt;
  return ToProtoTimestamp(*metric.created);
}

// The Gauge or Counter message.
size_t ValueMessageSize(const std::optional<ProtoTimestamp>& created) {
  return kDoubleFieldSize + (created ? FieldSize(TimestampSize(*created)) : 0);
}

size_t LabelSize(const prom::LabelPair& label) { return FieldSize(label.name.size()) + FieldSize(label.value.size()); }

size_t MetricSize(const prom::Metric& metric, prom::MetricType type) {
  size_t size = FieldSize(ValueMessageSize(CreatedOf(metric, type)));
  for (const prom::LabelPair& label : metric.labels) size += FieldSize(LabelSize(label));
  return size;
}

size_t FamilySize(const prom::MetricFamily& family) {
  size_t size = FieldSize(family.name.size()) + FieldSize(family.help.size()) + kTypeFieldSize;
  for (const prom::Metric& metric : family.metrics) size += FieldSize(MetricSize(metric, family.type));
  return size;
}

void AppendValueMessage(std::string& out, double value, const std::optional<ProtoTimestamp>& created) {
  AppendDouble(out, kValue, value);
  if (!created) return;
  AppendFieldHead(out, kCounterCreated, TimestampSize(*created));
  if (created->seconds != 0) {
    out += kTimestampSeconds;
    AppendVarint(out, static_cast<uint64_t>(created->seconds));
  }
  if (created->nanos != 0) {
    out += kTimestampNanos;
    AppendVarint(out, static_cast<uint64_t>(created->nanos));
  }
}

void AppendMetric(std::string& out, const prom::Metric& metric, prom::MetricType type) {
  for (const prom::LabelPair& label : metric.labels) {
    AppendFieldHead(out, kMetricLabel, LabelSize(label));
    AppendString(out, kLabelName, label.name);
    AppendString(out, kLabelValue, label.value);
  }
  const std::optional<ProtoTimestamp> created = CreatedOf(metric, type);
  AppendFieldHead(out, type == prom::MetricType::kCounter ? kMetricCounter : kMetricGauge, ValueMessageSize(created));
  AppendValueMessage(out, metric.value, created);
}

}  // namespace

void AppendDelimitedFamily(std::string& out, const prom::MetricFamily& family) {
  AppendVarint(out, FamilySize(family));
  AppendString(out, kFamilyName, family.name);
  AppendString(out, kFamilyHelp, family.help);
  out += kFamilyType;
  AppendVarint(out, family.type == prom::MetricType::kCounter ? kCounterType : kGaugeType);
  for (const prom::Metric& metric : family.metrics) {
    AppendFieldHead(out, kFamilyMetric, MetricSize(metric, family.type));
    AppendMetric(out, metric, family.type);
  }
}

}  // namespace exposition
