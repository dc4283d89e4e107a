/*
 * Turns the collector's state into the text of a state file and back, without holding the whole
 * text in memory. StateEncoder gathers records in a buffer that goes to the write function when it
 * reaches the chunk size; Finish adds the record count and sends the rest. StateDecoder takes
 * bytes in pieces, joins split lines and hands records to its sink as it reads them, so a fault
 * can come after much has been handed on. Both sides number the table's kinds by the order of the
 * k lines, so a kind's line must precede the entries that use it.
 */
#include "live/state_format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "util/utf8.h"

namespace live {
namespace {

constexpr std::string_view kHeaderStart = "zelq_state 2 ";
// The mark is overwritten in place, 7 bytes at offset 13; a mark of another length or a longer
// header start would make that hit other bytes of the line.
static_assert(kMarkOffset == kHeaderStart.size() && kRunningMark.size() == kStoppedMark.size());
// The longest line written: a checkapply total with a kind of 256 bytes, all escaped.
constexpr size_t kMaxLineBytes = 1024;
constexpr size_t kChunkBytes = size_t{1} << 20;

// Reads the fields of one line from the left.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : rest_(line) {}

  // The next field, up to the next space; empty when none is left.
  std::string_view Next() {
    // At the last field find gives npos: substr then takes all that is left and rest_ becomes
    // empty. Two spaces in a row give an empty field.
    size_t end = rest_.find(' ');
    std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return field;
  }

  std::optional<double> Number() {
    std::string_view field = Next();
    double value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field must be the number: 12x stops short of the end and is refused. from_chars
    // also accepts inf and nan, which isfinite keeps out.
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
    return value;
  }
  std::optional<double> Count() {
    std::optional<double> value = Number();
    if (value && *value < 0) return std::nullopt;
    return value;
  }
  std::optional<uint32_t> Index() {
    std::string_view field = Next();
    uint32_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
    return value;
  }

  // The rest of the line with its escapes undone, in `scratch` when it has any; nothing when it is
  // empty, is not UTF-8 (a label value must be) or has an escape that was never written.
  std::optional<std::string_view> Text(std::string& scratch) const {
    if (rest_.empty() || !util::IsValidUtf8(rest_)) return std::nullopt;
    // The result points into the line or into `scratch`, so it holds only until either changes.
    if (rest_.find('\\') == std::string_view::npos) return rest_;
    scratch.clear();
    for (size_t i = 0; i < rest_.size(); i++) {
      if (rest_[i] != '\\') {
        scratch += rest_[i];
      } else if (i + 1 < rest_.size() && (rest_[i + 1] == '\\' || rest_[i + 1] == 'n')) {
        // ++i steps over the escaped character, so that the second of two backslashes does not
        // start an escape of its own.
        scratch += rest_[++i] == 'n' ? '\n' : '\\';
      } else {
        return std::nullopt;
      }
    }
    return std::string_view(scratch);
  }

 private:
  std::string_view rest_;
};

util::Error TooLong(int64_t line) {
  return util::Error(fmt::format("line {}: longer than any line of a state file", line));
}

std::optional<bool> Flag(char digit) {
  if (digit != '0' && digit != '1') return std::nullopt;
  return digit == '1';
}

}  // namespace

uint64_t MaxStateBytes(const Limits& limits) {
  // Per kind at most a kind line, a managed gauge, two failure totals and eight checkapply totals.
  auto lines = static_cast<uint64_t>(limits.max_resources) + 12 * static_cast<uint64_t>(limits.max_kinds) + 2;
  // With 1000 resources and 10 kinds: 1000 + 12 * 10 + 2 = 1122 lines, the 2 being the header and
  // the end line, and 1122 * 1024 = 1148928 bytes.
  return lines * kMaxLineBytes;
}

StateEncoder::StateEncoder(Mark mark, Write write) : mark_(mark), write_(std::move(write)) {
  buffer_.reserve(kChunkBytes + kMaxLineBytes);
}

void StateEncoder::GraphStart(double seconds) {
  buffer_ += kHeaderStart;
  buffer_ += mark_ == Mark::kStopped ? kStoppedMark : kRunningMark;
  buffer_ += ' ';
  AppendNumber(seconds);
  buffer_ += '\n';
}

void StateEncoder::CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double value) {
  buffer_ += "c ";
  buffer_ += apply ? '1' : '0';
  buffer_ += eventful ? '1' : '0';
  buffer_ += errorful ? '1' : '0';
  buffer_ += ' ';
  AppendNumber(value);
  buffer_ += ' ';
  AppendText(kind);
  EndRecord();
}

void StateEncoder::ManagedResources(std::string_view kind, double value) {
  buffer_ += "m ";
  AppendNumber(value);
  buffer_ += ' ';
  AppendText(kind);
  EndRecord();
}

void StateEncoder::FailuresTotal(std::string_view kind, metrics::ResourceState failure, double value) {
  buffer_ += failure == metrics::ResourceState::soft ? "f s " : "f h ";
  AppendNumber(value);
  buffer_ += ' ';
  AppendText(kind);
  EndRecord();
}

void StateEncoder::TableKind(std::string_view kind) {
  // The size before the insertion is the number: 0 for the first kind, 1 for the next. The decoder
  // numbers every k line, so a kind must be handed over only once, or later kinds would get
  // different numbers on the two sides.
  kind_numbers_.emplace(kind, static_cast<uint32_t>(kind_numbers_.size()));
  buffer_ += "k ";
  AppendText(kind);
  EndRecord();
}

void StateEncoder::Resource(std::string_view name, std::string_view kind, metrics::ResState state) {
  auto number = kind_numbers_.find(kind);
  if (number == kind_numbers_.end()) {
    TableKind(kind);  // every kind comes first; this keeps a file whole should one not
    number = kind_numbers_.find(kind);
  }
  buffer_ += "r ";
  fmt::format_to(std::back_inserter(buffer_), "{} {} ", number->second, state);
  AppendText(name);
  EndRecord();
}

util::Error StateEncoder::Finish() {
  fmt::format_to(std::back_inserter(buffer_), "end {}\n", records_);
  Flush();
  return error_;
}

void StateEncoder::AppendText(std::string_view text) {
  for (size_t special = text.find_first_of("\\\n"); special != std::string_view::npos;
       special = text.find_first_of("\\\n")) {
    buffer_ += text.substr(0, special);
    buffer_ += text[special] == '\n' ? "\\n" : "\\\\";
    text.remove_prefix(special + 1);
  }
  buffer_ += text;
}

// fmt writes the shortest text that reads back as the same double, so a value survives the round
// trip exactly.
void StateEncoder::AppendNumber(double value) { fmt::format_to(std::back_inserter(buffer_), "{}", value); }

void StateEncoder::EndRecord() {
  buffer_ += '\n';
  records_++;
  if (buffer_.size() >= kChunkBytes) Flush();
}

void StateEncoder::Flush() {
  // After a failure the buffer is still emptied, so the rest of the state passes through without
  // piling up, and error_ keeps the first error for Finish.
  if (!error_) error_ = write_(buffer_);
  buffer_.clear();
}

util::Error StateDecoder::Take(std::string_view bytes) {
  // Say the last piece ended in "k Po" and this one starts with "d" and a line end: they join to
  // "k Pod", which is parsed before the loop below takes the rest.
  if (!partial_.empty()) {
    size_t end = bytes.find('\n');
    partial_ += bytes.substr(0, end);
    // Checked even when no line end has come yet, so that a file without line ends cannot make
    // partial_ grow with its size.
    if (partial_.size() > kMaxLineBytes) return TooLong(lines_ + 1);
    if (end == std::string_view::npos) return {};
    bytes.remove_prefix(end + 1);
    util::Error fault = Line(partial_);
    partial_.clear();
    if (fault) return fault;
  }
  for (size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
    if (util::Error fault = Line(bytes.substr(0, end))) return fault;
    bytes.remove_prefix(end + 1);
  }
  if (bytes.size() > kMaxLineBytes) return TooLong(lines_ + 1);
  partial_ = bytes;
  return {};
}

util::Error StateDecoder::Finish() const {
  if (!partial_.empty()) return util::Error(fmt::format("line {}: no line end", lines_ + 1));
  if (!ended_) return util::Error("cut off: the end line is missing");
  return {};
}

util::Error StateDecoder::Fault(std::string_view what) const {
  return util::Error(fmt::format("line {}: {}", lines_, what));
}

util::Error StateDecoder::Line(std::string_view line) {
  lines_++;
  if (line.size() > kMaxLineBytes) return TooLong(lines_);
  if (ended_) return Fault("more lines after the end");
  if (lines_ == 1) {
    if (line.starts_with(R"({"zelq_state":1,)")) return Fault("a state file of version 1, which is no longer read");
    if (!Header(line)) return Fault("not the header of a state file of version 2");
    return {};
  }
  if (line.starts_with("end ")) {
    FieldReader fields(line.substr(4));
    std::optional<double> records = fields.Count();
    if (!records || *records != static_cast<double>(lines_ - 2) || !fields.Next().empty()) {
      return Fault("the record count does not fit");
    }
    ended_ = true;
    return {};
  }
  if (!Record(line)) return Fault("not a state record");
  return {};
}

bool StateDecoder::Header(std::string_view line) {
  if (!line.starts_with(kHeaderStart)) return false;
  FieldReader fields(line.substr(kHeaderStart.size()));
  std::string_view mark = fields.Next();
  std::optional<double> graph_start = fields.Number();
  if ((mark != kStoppedMark && mark != kRunningMark) || !graph_start || !fields.Next().empty()) return false;
  // Set before any record is read, since Record looks at it to hold back the counters.
  stopped_ = mark == kStoppedMark;
  sink_.GraphStart(*graph_start);
  return true;
}

bool StateDecoder::Record(std::string_view line) {
  if (line.size() < 2 || line[1] != ' ') return false;
  FieldReader fields(line.substr(2));
  switch (line[0]) {
    case 'c': {
      std::string_view flags = fields.Next();
      if (flags.size() != 3) return false;
      std::optional<bool> apply = Flag(flags[0]), eventful = Flag(flags[1]), errorful = Flag(flags[2]);
      std::optional<double> value = fields.Count();
      std::optional<std::string_view> kind = fields.Text(unescaped_);
      if (!apply || !eventful || !errorful || !value || !kind) return false;
      // A counter from a running file is checked like any other though it is not handed on, so a
      // malformed one still makes the file damaged.
      if (stopped_) sink_.CheckApplyTotal(*kind, *apply, *eventful, *errorful, *value);
      return true;
    }
    case 'm': {
      // Number rather than Count, so a negative gauge is accepted.
      std::optional<double> value = fields.Number();
      std::optional<std::string_view> kind = fields.Text(unescaped_);
      if (!value || !kind) return false;
      sink_.ManagedResources(*kind, *value);
      return true;
    }
    case 'f': {
      std::string_view failure = fields.Next();
      std::optional<double> value = fields.Count();
      std::optional<std::string_view> kind = fields.Text(unescaped_);
      if ((failure != "s" && failure != "h") || !value || !kind) return false;
      if (stopped_)
        sink_.FailuresTotal(*kind, failure == "s" ? metrics::ResourceState::soft : metrics::ResourceState::hard,
                            *value);
      return true;
    }
    case 'k': {
      std::optional<std::string_view> kind = fields.Text(unescaped_);
      if (!kind) return false;
      kinds_.emplace_back(*kind);
      sink_.TableKind(*kind);
      return true;
    }
    case 'r': {
      std::optional<uint32_t> kind = fields.Index();
      std::string_view digit = fields.Next();
      std::optional<metrics::ResourceState> state =
          digit.size() == 1 ? metrics::StateOfNumber(digit[0] - '0') : std::nullopt;
      std::optional<std::string_view> name = fields.Text(unescaped_);
      // The kind number must refer to a k line already read: after two of them only 0 and 1 pass.
      if (!kind || *kind >= kinds_.size() || !state || !name) return false;
      sink_.Resource(*name, kinds_[*kind], metrics::StateNumber(*state));
      return true;
    }
    default: return false;
  }
}

}  // namespace live
