/*
 * Judges a body by its first bytes in a fixed order: binary signatures, then HTML tags after
 * leading blanks, then a search for control bytes. The order matters, since a body that starts
 * with "%PDF-" may hold nothing but text bytes.
 */
#include "http/sniff.h"

#include <algorithm>
#include <cctype>

namespace http {
namespace {

constexpr size_t kSniffLength = 512;

struct Signature {
  std::string_view prefix;
  std::string_view type;
};

// Prefixes with zero bytes need an explicit length: taken from a plain literal, one that starts
// with a zero byte would be empty and match every body.
constexpr Signature kBinarySignatures[] = {
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"%PDF-", "application/pdf"},
};

// Opening tags that mark a document as HTML when followed by a blank or '>', compared without case.
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--",
};

bool StartsWithTag(std::string_view data, std::string_view tag) {
  // A byte must follow the tag. Only the data is upper-cased, so the tags in the table have to be
  // in capitals.
  if (data.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); i++) {
    if (std::toupper(static_cast<unsigned char>(data[i])) != tag[i]) return false;
  }
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// Control bytes that do not occur in text.
bool IsBinaryByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so do all bytes
  // from 0x7F up, which covers UTF-8.
  return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) || (byte >= 0x1C && byte <= 0x1F);
}

}  // namespace

std::string_view DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, kSniffLength);
  for (const Signature& signature : kBinarySignatures) {
    if (data.starts_with(signature.prefix)) return signature.type;
  }
  // For an empty or all-blank body the search gives npos, which min turns into the size, so substr
  // returns an empty view instead of throwing.
  std::string_view trimmed = data.substr(std::min(data.size(), data.find_first_not_of("\t\n\f\r ")));
  for (std::string_view tag : kHtmlTags) {
    if (StartsWithTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  bool binary = std::any_of(data.begin(), data.end(), IsBinaryByte);
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace http
