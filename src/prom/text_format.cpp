#include "prom/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "util/gotext.h"

namespace prom {
namespace {

// Backslash and line feed always; the double quote only inside label values.
void AppendEscaped(std::string& out, std::string_view text, bool escape_quote) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c != '\\' && c != '\n' && !(escape_quote && c == '"')) continue;
    out.append(text, start, i - start);
    out += '\\';
    out += c == '\n' ? 'n' : c;
    start = i + 1;
  }
  out.append(text, start);
}

void AppendValue(std::string& out, double value) {
  // Whole numbers below a million read the same in the shortest form as in plain decimal, and
  // they are what counters and gauges mostly hold; -0 is written "0" like 0.
  if (std::abs(value) < 1e6 && value == std::trunc(value)) {
    char digits[8];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(value));
    out.append(digits, end);
    return;
  }
  out += util::FormatFloat(value);
}

}  // namespace

void AppendTextFamily(std::string& out, const MetricFamily& family) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  AppendEscaped(out, family.help, false);
  out += "\n# TYPE ";
  out += family.name;
  out += family.type == MetricType::kCounter ? " counter\n" : " gauge\n";
  for (const Metric& metric : family.metrics) {
    out += family.name;
    if (!metric.labels.empty()) {
      char separator = '{';
      for (const LabelPair& label : metric.labels) {
        out += separator;
        out += label.name;
        out += "=\"";
        AppendEscaped(out, label.value, true);
        out += '"';
        separator = ',';
      }
      out += '}';
    }
    out += ' ';
    AppendValue(out, metric.value);
    out += '\n';
  }
}

}  // namespace prom
