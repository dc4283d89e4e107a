/*
 * Turns one line of the live feed into an Event, or into an error text that says what is wrong
 * with it. A streaming JSON pass builds no document: it files the top-level values in a fixed
 * table with one slot per known field, and notes the first unknown and the first repeated field.
 * The value of "type" then picks a rule that lists the required and optional fields, and each
 * listed value is checked and moved into the event. The first problem found ends the work, so the
 * order of the checks decides which error the client sees.
 */
#include "live/event.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "live/feed.h"
#include "util/utf8.h"

namespace live {
namespace {

using Json = nlohmann::json;

// The numeric value of a Field indexes both kFieldNames and the collector's values_, so the order
// here and in the names must match, and kFieldCount must grow with them.
enum class Field { kType, kKind, kName, kApply, kEventful, kErrorful, kCount, kState, kStartTime };
constexpr size_t kFieldCount = 9;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "type", "kind", "name", "apply", "eventful", "errorful", "count", "state", "start_time"};

// Counts bytes, not characters, and bounds "kind" as well as "name". The error text in Take spells
// the number out, so the two change together.
constexpr size_t kMaxNameBytes = 256;
// Up to 2^53 every integer is a double, and a counter held as one still counts by one.
constexpr int64_t kMaxCount = int64_t{1} << 53;

// A field's value as the line gave it.
struct Value {
  // kOther stands for null, arrays and objects. It differs from kAbsent so that {"count":null} is
  // refused for its value, or as a repeat, and not taken for a missing field.
  enum class Form { kAbsent, kOther, kBool, kInteger, kNumber, kString };
  Form form = Form::kAbsent;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;  // integers too
  std::string text;
};

// Collects the top-level fields of one JSON object; nested values count as values of another form.
class FieldCollector final : public nlohmann::json_sax<Json> {
 public:
  bool null() override {
    Store(Value::Form::kOther);
    return true;
  }
  bool boolean(bool value) override {
    Store(Value::Form::kBool).boolean = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    Value& stored = Store(Value::Form::kInteger);
    stored.integer = value;
    stored.number = static_cast<double>(value);
    return true;
  }
  // An integer beyond int64 is kept as the largest one, which is out of range wherever an integer
  // is asked for.
  bool number_unsigned(number_unsigned_t value) override {
    // The parser reports non-negative integers here and negative ones to number_integer. For
    // 9223372036854775808 `integer` becomes 9223372036854775807, which Take refuses as a count,
    // while `number` keeps the magnitude for a start time.
    Value& stored = Store(Value::Form::kInteger);
    stored.integer = static_cast<int64_t>(std::min<number_unsigned_t>(value, std::numeric_limits<int64_t>::max()));
    stored.number = static_cast<double>(value);
    return true;
  }
  bool number_float(number_float_t value, const string_t&) override {
    Store(Value::Form::kNumber).number = value;
    return true;
  }
  bool string(string_t& value) override {
    Store(Value::Form::kString).text = std::move(value);
    return true;
  }
  bool binary(binary_t&) override {
    Store(Value::Form::kOther);
    return true;
  }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& key) override {
    // Keys of nested objects are passed over: in {"kind":{"type":"graph"}} the inner "type"
    // neither sets the event's type nor disturbs current_.
    if (depth_ != 1) return true;
    // Stays empty for an unknown key, which sends that key's value to the scratch slot.
    current_.reset();
    for (size_t field = 0; field < kFieldCount; field++) {
      if (kFieldNames[field] == key) current_ = field;
    }
    if (!current_) {
      if (!unknown_) unknown_ = std::move(key);
    } else if (values_[*current_].form != Value::Form::kAbsent && !duplicate_) {
      // Every kind of value moves a slot off kAbsent, so a filled slot means the key came before.
      // The second value overwrites the first, which does no harm because ParseEvent refuses the
      // line.
      duplicate_ = *current_;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false stops the parser. This position is the only sign of bad syntax that
    // ParseEvent looks at.
    syntax_error_at_ = position;
    return false;
  }

  std::optional<size_t> syntax_error_at_;
  bool object_ = false;  // the line is one JSON object
  std::optional<std::string> unknown_;  // the first field that is not known
  std::optional<size_t> duplicate_;     // the first known field given twice
  std::array<Value, kFieldCount> values_;

 private:
  // The value of the field being read, reset to `form`; a scratch value for values that belong to no
  // known field.
  Value& Store(Value::Form form) {
    Value& value = depth_ == 1 && current_ ? values_[*current_] : scratch_;
    value.form = form;
    return value;
  }
  bool Open(bool object) {
    // Only the outermost value decides this. A bare number or string never gets here and leaves
    // object_ false, as does a top-level array, even one that holds objects.
    if (depth_ == 0) object_ = object;
    // Must come before the depth goes up: at depth 1 the nested value still belongs to the current
    // field, while its contents, from depth 2 on, go to the scratch slot.
    if (depth_ == 1) Store(Value::Form::kOther);
    depth_++;
    return true;
  }
  bool Close() {
    depth_--;
    return true;
  }

  int depth_ = 0;
  std::optional<size_t> current_;  // the known field whose value comes next
  Value scratch_;
};

// One event type and its fields. Required fields are checked in the order listed, so
// {"type":"state"} is told that "name" is missing. An initializer_list does not own its elements;
// those in kTypes live as long as it does because the table is initialised in place.
struct TypeRule {
  std::string_view name;
  EventType type;
  std::initializer_list<Field> required;
  std::initializer_list<Field> optional;
};
const std::array<TypeRule, 5> kTypes = {{
    {"checkapply",
     EventType::kCheckApply,
     {Field::kKind, Field::kApply, Field::kEventful, Field::kErrorful},
     {Field::kCount}},
    {"managed", EventType::kManaged, {Field::kKind, Field::kCount}, {}},
    {"state", EventType::kState, {Field::kName, Field::kKind, Field::kState}, {}},
    {"remove", EventType::kRemove, {Field::kName}, {}},
    {"graph", EventType::kGraph, {Field::kStartTime}, {}},
}};

// Escapes control characters, so a field name containing a newline cannot split the error into two
// reply lines. Invalid UTF-8 would be replaced where dump otherwise throws.
std::string Quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// "type" is allowed for each rule without being listed, since ParseEvent reads it to choose the
// rule.
bool Allows(const TypeRule& rule, size_t field) {
  auto names = [field](Field f) { return static_cast<size_t>(f) == field; };
  return field == static_cast<size_t>(Field::kType) || std::ranges::any_of(rule.required, names) ||
         std::ranges::any_of(rule.optional, names);
}

// Checks one field's value and stores it in the event; the error text when it does not fit.
std::optional<std::string> Take(Field field, EventType type, Value& value, Event& event) {
  using Form = Value::Form;
  switch (field) {
    case Field::kKind:
    case Field::kName: {
      // Valid UTF-8 already: the line is, and the parser decodes escapes to valid UTF-8 only.
      if (value.form != Form::kString || value.text.empty() || value.text.size() > kMaxNameBytes) {
        return "must be a string of 1 to 256 bytes of UTF-8";
      }
      (field == Field::kKind ? event.kind : event.name) = std::move(value.text);
      return std::nullopt;
    }
    case Field::kApply:
    case Field::kEventful:
    case Field::kErrorful: {
      if (value.form != Form::kBool) return "must be true or false";
      (field == Field::kApply      ? event.apply
       : field == Field::kEventful ? event.eventful
                                   : event.errorful) = value.boolean;
      return std::nullopt;
    }
    case Field::kCount: {
      // A checkapply that gives a count must cover at least one, while a managed count may be 0. A
      // value such as 1.0 has the form kNumber and is refused for both.
      int64_t least = type == EventType::kCheckApply ? 1 : 0;
      if (value.form != Form::kInteger || value.integer < least) {
        return least == 1 ? "must be an integer >= 1" : "must be an integer >= 0";
      }
      // Checked apart from the lower bound so that the upper limit is named only to a client that
      // passed it: 9007199254740993 gets the range, -1 only the minimum.
      if (value.integer > kMaxCount) {
        return least == 1 ? "must be an integer from 1 to 9007199254740992"
                          : "must be an integer from 0 to 9007199254740992";
      }
      event.count = value.integer;
      return std::nullopt;
    }
    case Field::kState: {
      // Accepts a number as well as a name, though the error text offers only the names.
      std::optional<metrics::ResourceState> state = value.form == Form::kString ? metrics::StateNamed(value.text)
                                                    : value.form == Form::kInteger
                                                        ? metrics::StateOfNumber(value.integer)
                                                        : std::nullopt;
      if (!state) return R"(must be "ok", "soft" or "hard")";
      event.state = *state;
      return std::nullopt;
    }
    case Field::kStartTime: {
      if ((value.form != Form::kInteger && value.form != Form::kNumber) || !std::isfinite(value.number) ||
          value.number < 0) {
        return "must be a number >= 0";
      }
      event.start_time = value.number;
      return std::nullopt;
    }
    // No rule lists "type", so this case only completes the switch.
    case Field::kType: break;
  }
  return std::nullopt;
}

util::Error FieldError(Field field, std::string_view problem) {
  return util::Error(std::string(kFieldNames[static_cast<size_t>(field)]) + ": " + std::string(problem));
}

}  // namespace

util::Result<Event> ParseEvent(std::string_view line) {
  if (line.size() > Feed::kMaxLineBytes) {
    return util::Error("longer than " + std::to_string(Feed::kMaxLineBytes) + " bytes");
  }
  // Plain ASCII is valid UTF-8 already, which spares most such lines the full validation.
  bool ascii = std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !util::IsValidUtf8(line)) return util::Error("not valid UTF-8");

  FieldCollector fields;
  // The result is not needed, as a failure leaves syntax_error_at_ set. Text after the first JSON
  // value is a syntax error too, so a line holds exactly one.
  Json::sax_parse(line.begin(), line.end(), &fields);
  if (fields.syntax_error_at_) {
    return util::Error("not valid JSON (at byte " + std::to_string(*fields.syntax_error_at_) + ")");
  }
  if (!fields.object_) return util::Error("not a JSON object");
  if (fields.duplicate_) {
    return util::Error("field \"" + std::string(kFieldNames[*fields.duplicate_]) + "\" given twice");
  }

  Value& type_value = fields.values_[static_cast<size_t>(Field::kType)];
  if (type_value.form == Value::Form::kAbsent) return FieldError(Field::kType, "missing");
  const TypeRule* rule = nullptr;
  for (const TypeRule& candidate : kTypes) {
    // A "type" that is not a string leaves the rule null and gets the same error as an unknown
    // name.
    if (type_value.form == Value::Form::kString && type_value.text == candidate.name) rule = &candidate;
  }
  if (rule == nullptr) {
    return FieldError(Field::kType, R"(must be "checkapply", "managed", "state", "remove" or "graph")");
  }

  auto unknown_field = [rule](const std::string& field) {
    return util::Error("unknown field " + Quoted(field) + " for type \"" + std::string(rule->name) + "\"");
  };
  if (fields.unknown_) return unknown_field(*fields.unknown_);
  // A known field that belongs to another type is refused like an unknown one: "count" in a
  // "remove" line gives: unknown field "count" for type "remove". With several, the first in
  // kFieldNames order is named, not the first in the line.
  for (size_t field = 0; field < kFieldCount; field++) {
    if (fields.values_[field].form != Value::Form::kAbsent && !Allows(*rule, field)) {
      return unknown_field(std::string(kFieldNames[field]));
    }
  }

  Event event;
  event.type = rule->type;
  for (Field field : rule->required) {
    Value& value = fields.values_[static_cast<size_t>(field)];
    if (value.form == Value::Form::kAbsent) return FieldError(field, "missing");
    // Take moves strings out of the table, so each slot is good for one read. On an error the
    // partly filled event is dropped.
    if (auto problem = Take(field, rule->type, value, event)) return FieldError(field, *problem);
  }
  for (Field field : rule->optional) {
    Value& value = fields.values_[static_cast<size_t>(field)];
    // The event keeps its default for an optional field that was not given.
    if (value.form == Value::Form::kAbsent) continue;
    if (auto problem = Take(field, rule->type, value, event)) return FieldError(field, *problem);
  }
  return event;
}

}  // namespace live
