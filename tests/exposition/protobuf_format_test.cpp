/*
 * Checks the delimited, text and compact-text protobuf encoders against the protobuf library.
 * Sample families go through an encoder and are then either parsed back by the library and
 * compared field by field with the source, or compared byte for byte with what the library writes
 * for the same message. The second way builds its reference through ToProto, so a field added to
 * the encoders must be added there as well. Encoders append to a caller's string, which the tests
 * use to place several families one after another.
 */
#include "exposition/protobuf_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "proto/metrics.pb.h"

namespace exposition {
namespace {

namespace pb = io::prometheus::client;
using prom::Metric;
using prom::MetricFamily;
using prom::MetricType;
using std::chrono::system_clock;

// The explicit cast is needed because a clock with ticks coarser than a nanosecond does not accept
// nanoseconds implicitly. On such a clock the rest is cut off toward zero.
system_clock::time_point At(std::chrono::nanoseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

// The family as the protobuf library's own message, the reference for the hand-written encoders.
pb::MetricFamily ToProto(const MetricFamily& family) {
  pb::MetricFamily message;
  message.set_name(family.name);
  // Set without looking at the value, so a family with an empty help text still has the field set
  // in the reference.
  message.set_help(family.help);
  message.set_type(family.type == MetricType::kCounter ? pb::COUNTER : pb::GAUGE);
  for (const Metric& metric : family.metrics) {
    pb::Metric& series = *message.add_metric();
    for (const prom::LabelPair& label : metric.labels) {
      pb::LabelPair& pair = *series.add_label();
      pair.set_name(label.name);
      pair.set_value(label.value);
    }
    if (family.type == MetricType::kCounter) {
      pb::Counter& counter = *series.mutable_counter();
      counter.set_value(metric.value);
      if (metric.created) {
        // Floor rather than a truncating cast, since a protobuf timestamp wants nanoseconds from 0
        // to 999999999 even before the epoch. For -1500 ms floor gives -2 s and leaves 500000000
        // ns; truncation would give -1 s and -500000000 ns.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(*metric.created);
        counter.mutable_created_timestamp()->set_seconds(seconds.time_since_epoch().count());
        counter.mutable_created_timestamp()->set_nanos(
            static_cast<int32_t>(std::chrono::nanoseconds(*metric.created - seconds).count()));
      }
    } else {
      // The creation time of a gauge is dropped here, so an encoder that wrote it would differ
      // from the reference.
      series.mutable_gauge()->set_value(metric.value);
    }
  }
  return message;
}

std::string LibraryDelimited(const pb::MetricFamily& message) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // ByteSizeLong must run before SerializeWithCachedSizes: it computes the length for the prefix
  // and also stores the nested sizes that the serialiser then reads.
  coded.WriteVarint32(static_cast<uint32_t>(message.ByteSizeLong()));
  message.SerializeWithCachedSizes(&coded);
  return out;
}

std::string LibraryText(const pb::MetricFamily& message, bool single_line) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  std::string text;
  printer.PrintToString(message, &text);
  // In the multi-line form the printer already ends its last line, so this newline makes the blank
  // line between records. In the single-line form it is the only line end.
  return text + "\n";
}

// DelimitedRoundTrip addresses the first two series of the first family by index and expects their
// creation times, so their order is fixed. The help text of the second family holds a newline,
// quotes and a two-byte UTF-8 character, which the text forms must escape.
std::vector<MetricFamily> Families() {
  using namespace std::chrono_literals;
  return {
      MetricFamily{"zelq_checkapply_total",
                   "Number of check-and-apply runs.",
                   MetricType::kCounter,
                   {Metric{{{"kind", "file"}, {"outcome", "ok"}}, 42, At(1734123456s + 789000000ns)},
                    Metric{{{"kind", "pkg"}, {"outcome", "failed"}}, 0.5, At(-1500ms)}, Metric{{}, 3, std::nullopt}}},
      MetricFamily{"zelq_resources",
                   "Managed resources,\nby \"kind\" \xc3\xbc.",
                   MetricType::kGauge,
                   {Metric{{{"kind", "file"}}, -7.25, std::nullopt}}},
  };
}

// The fields that the encoders must carry over, checked against the parsed message.
void ExpectSameFamily(const pb::MetricFamily& parsed, const MetricFamily& family) {
  EXPECT_EQ(parsed.name(), family.name);
  EXPECT_EQ(parsed.help(), family.help);
  EXPECT_EQ(parsed.type(), family.type == MetricType::kCounter ? pb::COUNTER : pb::GAUGE);
  // An assertion, since the loop below indexes the parsed series by the source's count. It leaves
  // only this helper; the calling test continues.
  ASSERT_EQ(parsed.metric_size(), static_cast<int>(family.metrics.size()));
  for (size_t i = 0; i < family.metrics.size(); ++i) {
    const pb::Metric& series = parsed.metric(static_cast<int>(i));
    const Metric& metric = family.metrics[i];
    ASSERT_EQ(series.label_size(), static_cast<int>(metric.labels.size()));
    for (size_t j = 0; j < metric.labels.size(); ++j) {
      EXPECT_EQ(series.label(static_cast<int>(j)).name(), metric.labels[j].name);
      EXPECT_EQ(series.label(static_cast<int>(j)).value(), metric.labels[j].value);
    }
    EXPECT_FALSE(series.has_timestamp_ms());
    if (family.type == MetricType::kCounter) {
      EXPECT_FALSE(series.has_gauge());
      // Exact comparison of doubles, so this helper suits families without NaN, which never equals
      // itself.
      EXPECT_EQ(series.counter().value(), metric.value);
      // Only the presence of the creation time is compared here; the values are checked in
      // DelimitedRoundTrip.
      EXPECT_EQ(series.counter().has_created_timestamp(), metric.created.has_value());
    } else {
      EXPECT_FALSE(series.has_counter());
      EXPECT_EQ(series.gauge().value(), metric.value);
    }
  }
}

TEST(ProtobufFormat, DelimitedRoundTrip) {
  const std::vector<MetricFamily> families = Families();
  std::string out;
  for (const MetricFamily& family : families) AppendDelimitedFamily(out, family);

  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(out.data()),
                                               static_cast<int>(out.size()));
  std::vector<pb::MetricFamily> parsed;
  uint32_t length = 0;
  // Returns false at the end of the input, which ends the loop. The position check after it then
  // confirms that no bytes were left over.
  while (input.ReadVarint32(&length)) {
    // Without the limit the parser would run past this message into the length prefix of the next
    // one.
    const auto limit = input.PushLimit(static_cast<int>(length));
    ASSERT_TRUE(parsed.emplace_back().ParseFromCodedStream(&input));
    ASSERT_TRUE(input.ConsumedEntireMessage());
    // Restores the outer limit; otherwise the next length could not be read, as the stream would
    // still appear to end here.
    input.PopLimit(limit);
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(out.size()));
  ASSERT_EQ(parsed.size(), families.size());
  for (size_t i = 0; i < families.size(); ++i) ExpectSameFamily(parsed[i], families[i]);

  // Creation times, also before the epoch, where whole seconds round down and nanoseconds stay positive.
  const pb::Counter& first = parsed[0].metric(0).counter();
  EXPECT_EQ(first.created_timestamp().seconds(), 1734123456);
  EXPECT_EQ(first.created_timestamp().nanos(), 789000000);
  const pb::Counter& second = parsed[0].metric(1).counter();
  // -1500 ms is two seconds before the epoch plus half a second forward.
  EXPECT_EQ(second.created_timestamp().seconds(), -2);
  EXPECT_EQ(second.created_timestamp().nanos(), 500000000);
}

TEST(ProtobufFormat, TextFormsHoldOneFamilyPerRecord) {
  struct Case {
    const char* name;
    void (*append)(std::string&, const MetricFamily&);
    std::string separator;  // what follows each record
  };
  const std::vector<Case> cases = {
      {"text", AppendProtoTextFamily, "}\n\n"},
      {"compact-text", AppendCompactTextFamily, "\n"},
  };
  const std::vector<MetricFamily> families = Families();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::vector<std::string> records;
    for (const MetricFamily& family : families) {
      // Records are cut out of one growing string, which also shows that an encoder appends and
      // leaves earlier output in place.
      const size_t start = out.size();
      c.append(out, family);
      records.push_back(out.substr(start));
    }
    for (size_t i = 0; i < families.size(); ++i) {
      ASSERT_TRUE(records[i].ends_with(c.separator)) << records[i];
      if (c.separator == "\n") {
        // The first newline must be the last character, so newlines inside help texts and labels
        // have to appear escaped.
        EXPECT_EQ(records[i].find('\n'), records[i].size() - 1) << "more than one line: " << records[i];
      }
      pb::MetricFamily parsed;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(records[i], &parsed)) << records[i];
      ExpectSameFamily(parsed, families[i]);
    }
  }
}

// Families whose every field takes a form the encoders must get right: strings with escapes, bytes
// outside ASCII and controls; doubles with 15 and 17 digits, zero signs, infinities, NaN, extremes;
// creation times at, before and long after the epoch; gauges with a creation time that must not show;
// long families whose lengths need multi-byte varints.
std::vector<MetricFamily> AwkwardFamilies() {
  using namespace std::chrono_literals;
  std::vector<MetricFamily> families = Families();
  // 1.0 / 3 does not survive 15 digits and needs the longer form. 123456789012345678.0 has no
  // exact double and is stored as 123456789012345680. The two NaNs differ in the sign bit, which
  // the delimited form carries in its eight raw bytes.
  const double kNumbers[] = {0.0,
                             -0.0,
                             0.1,
                             1.0 / 3,
                             1e21,
                             123456789012345678.0,
                             -2.5e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
  MetricFamily numbers{"zelq_numbers", "", MetricType::kCounter, {}};
  MetricFamily gauges{"zelq_gauges", "", MetricType::kGauge, {}};
  for (double number : kNumbers) {
    // Time zero is a creation time that is set, not one that is absent, so the timestamp must
    // still be written.
    numbers.metrics.push_back(Metric{{}, number, At(0s)});
    gauges.metrics.push_back(Metric{{{"v", ""}}, number, At(5s)});
  }
  families.push_back(numbers);
  families.push_back(gauges);

  std::string every_byte;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end. The string starts with a NUL byte, so encoders must go by its size and not by a
  // terminator.
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  // On a clock with nanosecond ticks, -1 ns becomes second -1 with 999999999 ns. 4102444800 s is
  // above 2147483647 and so does not fit in a signed 32-bit number.
  families.push_back(MetricFamily{
      "zelq_strings",
      every_byte + "'\\\"",
      MetricType::kCounter,
      {Metric{{{"a", "x\ty\r\n"}, {"b", every_byte}}, 1, At(-1ns)}, Metric{{{"a", ""}}, 2, At(4102444800s + 1ns)},
       Metric{{{"a", "c"}}, 3, At(1s)}, Metric{{{"a", "d"}}, 4, At(999ms)}}});

  // A varint carries seven bits per byte, so the help length of 300 takes two bytes, AC 02. The
  // 2000 series with 150 characters each bring the family above 300000 bytes, whose length takes
  // three.
  MetricFamily large{"zelq_large", std::string(300, 'h'), MetricType::kGauge, {}};
  for (int i = 0; i < 2000; ++i) {
    large.metrics.push_back(
        Metric{{{"kind", "kind" + std::to_string(i)}, {"long", std::string(150, 'l')}}, i * 0.5, {}});
  }
  families.push_back(large);
  return families;
}

// All three forms byte for byte as the protobuf library writes the same message.
TEST(ProtobufFormat, SameBytesAsTheProtobufLibrary) {
  for (const MetricFamily& family : AwkwardFamilies()) {
    SCOPED_TRACE(family.name);
    const pb::MetricFamily message = ToProto(family);
    std::string delimited;
    AppendDelimitedFamily(delimited, family);
    // Comparing bytes instead of parsed values lets the NaN series take part.
    EXPECT_EQ(delimited, LibraryDelimited(message));
    std::string text;
    AppendProtoTextFamily(text, family);
    EXPECT_EQ(text, LibraryText(message, false));
    std::string compact;
    AppendCompactTextFamily(compact, family);
    EXPECT_EQ(compact, LibraryText(message, true));
  }
}

}  // namespace
}  // namespace exposition
