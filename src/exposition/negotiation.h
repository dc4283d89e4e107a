#pragma once

// Choosing the exposition format from "Accept" and the content coding from "Accept-Encoding".

#include <string>
#include <string_view>

#include "exposition/compression.h"
#include "http/message.h"

namespace exposition {

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

struct ExpositionFormat {
  Format format = Format::kText;
  // "allow-utf-8", "underscores", "dots" or "values".
  std::string_view escaping = "underscores";

  // The "Content-Type" value of the format, ending in "; escaping=" and the escaping.
  std::string ContentType() const;
};

// Reads the first "Accept" header; without one, or when no clause names an offered format, the
// text format.
ExpositionFormat NegotiateFormat(const http::Headers& headers);

// Reads every "Accept-Encoding" header line; identity when nothing acceptable is offered.
ContentCoding NegotiateEncoding(const http::Headers& headers);

}  // namespace exposition
