// The protobuf text forms, as the reference library prints them: strings C-escaped byte by byte
// (octal for what is not printable ASCII), doubles with 15 significant digits or 17 where 15 do not
// read back, and in one-line mode a space after each field and brace in place of the line feeds.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "exposition/proto_timestamp.h"
#include "exposition/protobuf_format.h"
#include "util/panic.h"

namespace exposition {
namespace {

// Works on bytes, not characters, so é, the UTF-8 bytes C3 A9, is written \303\251. The octal form
// has three digits even for small bytes, so that a digit following in the text is not read as part
// of the escape.
void AppendEscaped(std::string& out, std::string_view text) {
  constexpr std::string_view kOctal = "01234567";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default: {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would index
        // outside kOctal.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
          out += c;
        } else {
          out += '\\';
          out += kOctal[byte >> 6];
          out += kOctal[(byte >> 3) & 7];
          out += kOctal[byte & 7];
        }
      }
    }
  }
}

std::string_view PrintDouble(double value, int precision, std::span<char> buffer) {
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, precision);
  if (error != std::errc()) util::Panic("to_chars: buffer too small for a double");
  return {buffer.data(), end};
}

// The view returned points at a literal or into `buffer`, so it must be used while the buffer
// lives. 0.1 reads back from 15 digits and stays "0.1"; 0.1 + 0.2 first gives "0.3", which reads
// back as another double, and is printed again as "0.30000000000000004".
std::string_view FormatDouble(double value, std::span<char> buffer) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const std::string_view short_form = PrintDouble(value, 15, buffer);
  // Stays 0 when 15 digits round up past the largest double and from_chars reports a range error,
  // so such a value gets 17 digits.
  double read_back = 0;
  std::from_chars(short_form.data(), short_form.data() + short_form.size(), read_back);
  return read_back == value ? short_form : PrintDouble(value, 17, buffer);
}

// Writes fields straight into `out`, which must outlive the printer. Each Open needs its Close,
// because depth_ sets the indent of what follows. On one line a gauge series without labels comes
// out as metric { gauge { value: 1 } } with a space after the last brace.
class TextPrinter {
 public:
  TextPrinter(std::string& out, bool single_line) : out_(out), single_line_(single_line) {}

  void String(std::string_view name, std::string_view value) {
    Start(name);
    out_ += '"';
    AppendEscaped(out_, value);
    out_ += '"';
    End();
  }

  // An enum value's name, or a number already in text.
  void Bare(std::string_view name, std::string_view value) {
    Start(name);
    out_ += value;
    End();
  }

  void Double(std::string_view name, double value) {
    // Room for the longest result, 24 characters, as in -1.2345678901234567e-308.
    std::array<char, 32> buffer{};
    Bare(name, FormatDouble(value, buffer));
  }

  void Integer(std::string_view name, int64_t value) { Bare(name, std::to_string(value)); }

  void Open(std::string_view name) {
    Indent();
    out_ += name;
    out_ += single_line_ ? " { " : " {\n";
    ++depth_;
  }

  void Close() {
    // Lowered before indenting, so that the closing brace lines up with the line that opened it.
    --depth_;
    Indent();
    out_ += single_line_ ? "} " : "}\n";
  }

 private:
  void Indent() {
    if (!single_line_) out_.append(2 * static_cast<size_t>(depth_), ' ');
  }
  void Start(std::string_view name) {
    Indent();
    out_ += name;
    out_ += ": ";
  }
  void End() { out_ += single_line_ ? ' ' : '\n'; }

  std::string& out_;
  const bool single_line_;
  int depth_ = 0;
};

void PrintFamily(TextPrinter& printer, const prom::MetricFamily& family) {
  const bool counter = family.type == prom::MetricType::kCounter;
  printer.String("name", family.name);
  printer.String("help", family.help);
  printer.Bare("type", counter ? "COUNTER" : "GAUGE");
  for (const prom::Metric& metric : family.metrics) {
    printer.Open("metric");
    for (const prom::LabelPair& label : metric.labels) {
      printer.Open("label");
      printer.String("name", label.name);
      printer.String("value", label.value);
      printer.Close();
    }
    printer.Open(counter ? "counter" : "gauge");
    printer.Double("value", metric.value);
    // A creation time at the epoch itself still prints an empty created_timestamp, which tells it
    // from a series without one.
    if (counter && metric.created) {
      // Zero fields of the timestamp are left out, as proto3 does.
      const ProtoTimestamp created = ToProtoTimestamp(*metric.created);
      printer.Open("created_timestamp");
      if (created.seconds != 0) printer.Integer("seconds", created.seconds);
      if (created.nanos != 0) printer.Integer("nanos", created.nanos);
      printer.Close();
    }
    printer.Close();
    printer.Close();
  }
}

void AppendText(std::string& out, const prom::MetricFamily& family, bool single_line) {
  TextPrinter printer(out, single_line);
  PrintFamily(printer, family);
  // Over several lines this leaves a blank line after the family; in one-line mode it ends the
  // line.
  out += '\n';
}

}  // namespace

void AppendProtoTextFamily(std::string& out, const prom::MetricFamily& family) { AppendText(out, family, false); }

void AppendCompactTextFamily(std::string& out, const prom::MetricFamily& family) { AppendText(out, family, true); }

}  // namespace exposition
