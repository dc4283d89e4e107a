#include "prom/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/gotext.h"

namespace prom {
namespace {

// Room for any number: the longest shortest form of a double ("-1.2345678901234567e-308") and more.
constexpr size_t kMaxValueLength = 32;

// The position of the first character that needs a backslash, or the text's length. Such
// characters are rare, so the text is searched once per kind of character.
size_t FirstToEscape(std::string_view text, bool escape_quote) {
  size_t first = text.size();
  for (char special : {'\\', '\n', '"'}) {
    if (special == '"' && !escape_quote) break;
    if (const void* found = std::memchr(text.data(), special, first)) {
      first = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    }
  }
  return first;
}

// Writes into space reserved beforehand, which keeps the many short pieces of a line cheap.
class Cursor {
 public:
  explicit Cursor(char* at) : at_(at) {}
  char* at() const { return at_; }

  void Put(char c) { *at_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Backslash and line feed always; the double quote only inside label values.
  void PutEscaped(std::string_view text, bool escape_quote) {
    while (true) {
      size_t special = FirstToEscape(text, escape_quote);
      Put(text.substr(0, special));
      if (special == text.size()) return;
      Put('\\');
      Put(text[special] == '\n' ? 'n' : text[special]);
      text.remove_prefix(special + 1);
    }
  }
  void PutValue(double value) {
    // Whole numbers below a million read the same in the shortest form as in plain decimal, and
    // they are what counters and gauges mostly hold; -0 is written "0" like 0.
    if (std::abs(value) < 1e6 && value == std::trunc(value)) {
      at_ = std::to_chars(at_, at_ + kMaxValueLength, static_cast<int32_t>(value)).ptr;
    } else {
      Put(util::FormatFloat(value));
    }
  }

 private:
  char* at_;
};

// An upper bound of the family's text length: escaping at most doubles a text.
size_t MaxTextLength(const MetricFamily& family) {
  size_t length = 2 * family.name.size() + 2 * family.help.size() + 32;
  for (const Metric& metric : family.metrics) {
    length += family.name.size() + kMaxValueLength + 4;
    for (const LabelPair& label : metric.labels) length += label.name.size() + 2 * label.value.size() + 4;
  }
  return length;
}

}  // namespace

void AppendTextFamily(std::string& out, const MetricFamily& family) {
  size_t start = out.size();
  out.resize(start + MaxTextLength(family));
  Cursor cursor(out.data() + start);
  cursor.Put("# HELP ");
  cursor.Put(family.name);
  cursor.Put(' ');
  cursor.PutEscaped(family.help, false);
  cursor.Put("\n# TYPE ");
  cursor.Put(family.name);
  cursor.Put(family.type == MetricType::kCounter ? " counter\n" : " gauge\n");
  for (const Metric& metric : family.metrics) {
    cursor.Put(family.name);
    char separator = '{';
    for (const LabelPair& label : metric.labels) {
      cursor.Put(separator);
      cursor.Put(label.name);
      cursor.Put("=\"");
      cursor.PutEscaped(label.value, true);
      cursor.Put('"');
      separator = ',';
    }
    if (!metric.labels.empty()) cursor.Put('}');
    cursor.Put(' ');
    cursor.PutValue(metric.value);
    cursor.Put('\n');
  }
  out.resize(static_cast<size_t>(cursor.at() - out.data()));
}

}  // namespace prom
