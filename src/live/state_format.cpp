#include "live/state_format.h"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

namespace live {
namespace {

using Json = nlohmann::json;
constexpr int64_t kFormatVersion = 1;

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
}

// Writes each part of the collector's state as one line.
class Writer final : public metrics::CollectorState {
 public:
  void GraphStart(double seconds) override {
    text_ += fmt::format(R"({{"zelq_state":{},"graph_start":{}}})", kFormatVersion, seconds);
    EndLine();
  }
  void CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double value) override {
    text_ += fmt::format(R"({{"checkapply_total":{},"kind":)", value);
    AppendString(text_, kind);
    text_ += fmt::format(R"(,"apply":{},"eventful":{},"errorful":{}}})", apply, eventful, errorful);
    EndLine();
  }
  void ManagedResources(std::string_view kind, double value) override {
    text_ += fmt::format(R"({{"resources":{},"kind":)", value);
    AppendString(text_, kind);
    text_ += '}';
    EndLine();
  }
  void FailuresTotal(std::string_view kind, metrics::ResState failure, double value) override {
    text_ += fmt::format(R"({{"failures_total":{},"kind":)", value);
    AppendString(text_, kind);
    text_ += failure == 1 ? R"(,"failure":"soft"})" : R"(,"failure":"hard"})";
    EndLine();
  }
  void TableKind(std::string_view kind) override {
    text_ += R"({"table_kind":)";
    AppendString(text_, kind);
    text_ += '}';
    EndLine();
  }
  void Resource(std::string_view name, std::string_view kind, metrics::ResState state) override {
    text_ += R"({"resource":)";
    AppendString(text_, name);
    text_ += R"(,"kind":)";
    AppendString(text_, kind);
    text_ += fmt::format(R"(,"state":{}}})", state);
    EndLine();
  }

  std::string Finish() {
    text_ += fmt::format(R"({{"end":{}}})", lines_);
    text_ += '\n';
    return std::move(text_);
  }

 private:
  void EndLine() {
    text_ += '\n';
    lines_++;
  }

  std::string text_;
  int64_t lines_ = 0;
};

// One decoded line, read field by field; a field that is missing or of the wrong type makes it bad.
class Record {
 public:
  explicit Record(Json json) : json_(std::move(json)) {}

  bool Has(const char* key) const { return json_.is_object() && json_.contains(key); }
  // The object has these many keys, and no others than the ones read.
  bool HasKeys(size_t count) const { return json_.is_object() && json_.size() == count; }

  std::optional<std::string> String(const char* key) const { return Get<std::string>(key, &Json::is_string); }
  std::optional<bool> Bool(const char* key) const { return Get<bool>(key, &Json::is_boolean); }
  std::optional<double> Number(const char* key) const { return Get<double>(key, &Json::is_number); }
  std::optional<int64_t> Integer(const char* key) const { return Get<int64_t>(key, &Json::is_number_integer); }

 private:
  template <class T>
  std::optional<T> Get(const char* key, bool (Json::*is)() const noexcept) const {
    if (!Has(key) || !(json_[key].*is)()) return std::nullopt;
    return json_[key].get<T>();
  }
  Json json_;
};

// Applies one line; false when it is not one of the forms above.
bool DecodeLine(const Record& record, metrics::CollectorState& sink) {
  if (auto value = record.Number("checkapply_total")) {
    auto kind = record.String("kind");
    auto apply = record.Bool("apply"), eventful = record.Bool("eventful"), errorful = record.Bool("errorful");
    if (!kind || !apply || !eventful || !errorful || !record.HasKeys(5) || *value < 0) return false;
    sink.CheckApplyTotal(*kind, *apply, *eventful, *errorful, *value);
  } else if (auto value = record.Number("resources")) {
    auto kind = record.String("kind");
    if (!kind || !record.HasKeys(2)) return false;
    sink.ManagedResources(*kind, *value);
  } else if (auto value = record.Number("failures_total")) {
    auto kind = record.String("kind"), failure = record.String("failure");
    if (!kind || !failure || (*failure != "soft" && *failure != "hard") || !record.HasKeys(3) || *value < 0) {
      return false;
    }
    sink.FailuresTotal(*kind, *failure == "soft" ? 1 : 2, *value);
  } else if (auto kind = record.String("table_kind")) {
    if (!record.HasKeys(1)) return false;
    sink.TableKind(*kind);
  } else if (auto name = record.String("resource")) {
    auto kind = record.String("kind");
    auto state = record.Integer("state");
    if (!kind || !state || !record.HasKeys(3)) return false;
    sink.Resource(*name, *kind, *state);
  } else {
    return false;
  }
  return true;
}

}  // namespace

EncodedState EncodeState(const metrics::Prometheus& collector) {
  Writer writer;
  uint64_t version = collector.SaveTo(writer);
  return {writer.Finish(), version};
}

util::Error DecodeState(std::string_view text, metrics::CollectorState& sink) {
  int64_t line_number = 0;
  auto fault = [&line_number](std::string_view what) {
    return util::Error(fmt::format("line {}: {}", line_number, what));
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return fault("no line end");
    Record record(Json::parse(text.substr(0, end), nullptr, false));
    text.remove_prefix(end + 1);
    line_number++;

    if (line_number == 1) {
      auto version = record.Integer("zelq_state");
      auto graph_start = record.Number("graph_start");
      if (!version || *version != kFormatVersion || !graph_start || !record.HasKeys(2)) {
        return fault("not the header of a state file of version 1");
      }
      sink.GraphStart(*graph_start);
    } else if (auto lines = record.Integer("end")) {
      if (*lines != line_number - 1 || !record.HasKeys(1)) return fault("the line count does not fit");
      if (!text.empty()) return fault("more lines after the end");
      return {};
    } else if (!DecodeLine(record, sink)) {
      return fault("not a state record");
    }
  }
  return util::Error("cut off: the end line is missing");
}

}  // namespace live
