/*
 * Builds a tree of shared nodes from libyaml's events and stops at the end of the first document.
 * BuildFirstDocument pulls one event at a time and passes it to TreeBuilder, which keeps the
 * collections still open on a stack and attaches a node to its parent only when the node is
 * complete. An alias shares the node of its anchor instead of copying it, so the size that the
 * aliases would have if written out is counted and limited while building, as is the nesting
 * depth.
 */
#include "config/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <map>

namespace config {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Shortens the standard tags, so that the long form ending in "int" becomes "!!int"; other tags
// stay as libyaml gives them, and no tag gives an empty text.
std::string ShortTag(const yaml_char_t* tag) {
  if (tag == nullptr) return "";
  std::string_view text(reinterpret_cast<const char*>(tag));
  if (text.starts_with(kCoreTagPrefix)) return "!!" + std::string(text.substr(kCoreTagPrefix.size()));
  return std::string(text);
}

std::string Text(const yaml_char_t* text) { return text == nullptr ? "" : reinterpret_cast<const char*>(text); }

int LineOf(const yaml_event_t& event) { return static_cast<int>(event.start_mark.line) + 1; }

util::Error ErrorAt(int line, std::string_view problem) {
  return util::Error("yaml: line " + std::to_string(line) + ": " + std::string(problem));
}

util::Error ParserError(const yaml_parser_t& parser) {
  if (parser.problem == nullptr) return util::Error("yaml: unknown problem parsing YAML content");
  // Reader errors (bad encodings) carry no line.
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    return ErrorAt(static_cast<int>(parser.problem_mark.line) + 1, parser.problem);
  }
  return util::Error(std::string("yaml: ") + parser.problem);
}

// libyaml fails to set up a parser only when it cannot allocate its buffers; that is reported like
// any parser error without a description, as running out of memory while parsing is.
class Parser {
 public:
  Parser() { ready_ = yaml_parser_initialize(&parser_) != 0; }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  // A copy would free libyaml's buffers twice.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  bool ready() const { return ready_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
  bool ready_ = false;
};

class Event {
 public:
  Event() = default;
  ~Event() { Clear(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Parses the next event into this object; false on a parse error.
  bool Next(yaml_parser_t* parser) {
    // The former event's memory is released here, so whatever is needed from it must have been
    // copied by now, as TreeBuilder does.
    Clear();
    filled_ = yaml_parser_parse(parser, &event_) != 0;
    return filled_;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  void Clear() {
    if (filled_) yaml_event_delete(&event_);
    filled_ = false;
  }
  yaml_event_t event_{};
  bool filled_ = false;
};

// Builds the tree of the first document from the parser's events.
class TreeBuilder {
 public:
  // Takes one event; returns true once the first document is complete or the stream has ended.
  util::Result<bool> Add(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT: return true;
      case YAML_SCALAR_EVENT: {
        auto node = NewNode(YamlNode::Kind::kScalar, event, event.data.scalar.tag);
        // Copied by length, since a scalar may contain zero bytes.
        node->value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        node->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        Complete(node, Text(event.data.scalar.anchor));
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
        return Open(NewNode(YamlNode::Kind::kSequence, event, event.data.sequence_start.tag),
                    Text(event.data.sequence_start.anchor), event);
      case YAML_MAPPING_START_EVENT:
        return Open(NewNode(YamlNode::Kind::kMapping, event, event.data.mapping_start.tag),
                    Text(event.data.mapping_start.anchor), event);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // Taken off the stack before Complete, which attaches the node to whatever is then on top:
        // its parent.
        OpenCollection closed = std::move(open_.back());
        open_.pop_back();
        Complete(closed.node, closed.anchor);
        return false;
      }
      case YAML_ALIAS_EVENT:
        if (auto error = Alias(Text(event.data.alias.anchor), LineOf(event))) return error;
        return false;
      default: return false;
    }
  }

  // The root stays null if the stream ended without a document, which Unpack reports as "EOF".
  YamlDocument Document() const { return YamlDocument{root_}; }

 private:
  struct OpenCollection {
    std::shared_ptr<YamlNode> node;
    std::string anchor;
    YamlNodePtr pending_key;  // a mapping's key that waits for its value
  };

  static std::shared_ptr<YamlNode> NewNode(YamlNode::Kind kind, const yaml_event_t& event, const yaml_char_t* tag) {
    auto node = std::make_shared<YamlNode>();
    node->kind = kind;
    node->line = LineOf(event);
    node->tag = ShortTag(tag);
    return node;
  }

  util::Result<bool> Open(std::shared_ptr<YamlNode> node, std::string anchor, const yaml_event_t& event) {
    // A collection counts while it is open, so exactly kMaxYamlDepth nested ones pass and the next
    // fails.
    if (open_.size() >= static_cast<size_t>(kMaxYamlDepth)) {
      return ErrorAt(LineOf(event), "exceeded max depth of " + std::to_string(kMaxYamlDepth));
    }
    open_.push_back({std::move(node), std::move(anchor), nullptr});
    return false;
  }

  // An anchor becomes known only now, after its whole value, which keeps the shared nodes free of
  // cycles. A later anchor of the same name replaces it for the aliases that follow.
  void Complete(const std::shared_ptr<YamlNode>& node, const std::string& anchor) {
    if (!anchor.empty()) anchors_[anchor] = node;
    Attach(node);
  }

  util::Error Alias(const std::string& anchor, int line) {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      // An open anchor belongs to a collection around this alias. Instead of failing here, a
      // marked node with the anchor's name as its value is attached, so the error arises only if a
      // decoder reaches it.
      bool still_open =
          std::any_of(open_.begin(), open_.end(), [&](const OpenCollection& open) { return open.anchor == anchor; });
      if (!still_open) return ErrorAt(line, "unknown anchor '" + anchor + "' referenced");
      auto recursive = std::make_shared<YamlNode>();
      recursive->line = line;
      recursive->value = anchor;
      recursive->recursive_alias = true;
      Attach(recursive);
      return {};
    }
    // Each alias adds its node's full size to a total for the document: ten aliases to a node of
    // size 1000 add 10000. Attach also counts them into the collection around, so an alias to that
    // collection costs all of it again.
    alias_expansion_ = CappedSum(alias_expansion_, found->second->expanded_size);
    if (alias_expansion_ > kMaxYamlAliasExpansion) return ErrorAt(line, "document contains excessive aliasing");
    Attach(found->second);
    return {};
  }

  void Attach(YamlNodePtr node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return;
    }
    OpenCollection& parent = open_.back();
    parent.node->expanded_size = CappedSum(parent.node->expanded_size, node->expanded_size);
    if (parent.node->kind == YamlNode::Kind::kSequence) {
      parent.node->items.push_back(std::move(node));
    } else if (parent.pending_key == nullptr) {
      // In a mapping, nodes arrive as key, value, key, value; libyaml supplies an empty scalar for
      // one left out.
      parent.pending_key = std::move(node);
    } else {
      parent.node->entries.emplace_back(std::move(parent.pending_key), std::move(node));
      parent.pending_key = nullptr;
    }
  }

  // Stops one above the limit, which is enough to tell that it was passed, and keeps the totals
  // from growing until they wrap.
  static uint64_t CappedSum(uint64_t a, uint64_t b) { return std::min(a + b, kMaxYamlAliasExpansion + 1); }

  std::vector<OpenCollection> open_;
  std::map<std::string, YamlNodePtr> anchors_;
  uint64_t alias_expansion_ = 0;
  YamlNodePtr root_;
};

// `read_error`, when given, is where the input callback leaves a failed read's error.
util::Result<YamlDocument> BuildFirstDocument(Parser& parser, const util::Error* read_error) {
  if (!parser.ready()) return ParserError(*parser.get());
  TreeBuilder builder;
  Event event;
  while (true) {
    if (!event.Next(parser.get())) {
      // After a failed callback libyaml knows only that the input failed, so the stored error,
      // which has the cause, takes precedence.
      return read_error != nullptr && *read_error ? *read_error : ParserError(*parser.get());
    }
    util::Result<bool> done = builder.Add(event.get());
    if (!done.ok()) return done.error;
    if (done.value) return builder.Document();
  }
}

struct ReaderState {
  const YamlReader* reader;
  util::Error error;
};

// The read callback of libyaml: 1 with a size of 0 means the end of the input, 0 means failure,
// whose cause stays in the state.
int ReadInput(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* state = static_cast<ReaderState*>(data);
  util::Result<size_t> read = (*state->reader)(buffer, size);
  if (!read.ok()) {
    state->error = read.error;
    return 0;
  }
  *size_read = read.value;
  return 1;
}

}  // namespace

util::Result<YamlDocument> ParseFirstYamlDocument(std::string_view input) {
  Parser parser;
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
  return BuildFirstDocument(parser, nullptr);
}

util::Result<YamlDocument> ParseFirstYamlDocument(const YamlReader& reader) {
  Parser parser;
  // libyaml keeps a pointer to this and calls back while parsing, so it has to live until
  // BuildFirstDocument returns.
  ReaderState state{&reader, util::Error()};
  yaml_parser_set_input(parser.get(), ReadInput, &state);
  return BuildFirstDocument(parser, &state.error);
}

}  // namespace config
