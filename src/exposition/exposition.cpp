/*
 * Answers one scrape: the request's headers settle a format and a coding, then the body comes from
 * the cache or from a fresh gather, encoded family by family and compressed. The success headers
 * and status are set only once a complete body exists, so a failure on the way can still turn into
 * a 500 answer.
 */
#include "exposition/exposition.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exposition/compression.h"
#include "exposition/negotiation.h"
#include "exposition/protobuf_format.h"
#include "prom/text_format.h"
#include "util/goformat.h"

namespace exposition {
namespace {

using FamilyEncoder = void (*)(std::string& out, const prom::MetricFamily& family);

FamilyEncoder EncoderFor(Format format) {
  switch (format) {
    case Format::kText: return prom::AppendTextFamily;
    case Format::kProtoDelimited: return AppendDelimitedFamily;
    case Format::kProtoText: return AppendProtoTextFamily;
    case Format::kProtoCompactText: return AppendCompactTextFamily;
  }
  return prom::AppendTextFamily;
}

// Answers with status 500; nothing of the exposition has been written yet.
void ServeError(http::ResponseWriter& writer, const std::string& text) {
  http::Error(writer, "An error has occurred while serving metrics:\n\n" + text, 500);
}

std::string ErrorsText(const std::vector<util::Error>& errors) {
  // One error is shown bare; two give a count line and then a "* " line for each.
  if (errors.size() == 1) return errors.front().Text();
  std::string text = util::Sprintf("%d error(s) occurred:", errors.size());
  for (const util::Error& error : errors) {
    text += "\n* ";
    text += error.Text();
  }
  return text;
}

// The whole body, built first: the HTTP layer sends it with a Content-Length in one write. The
// error text of a failed gather or compression.
util::Result<std::string> MakeBody(prom::Gatherer& gatherer, Format format, ContentCoding coding) {
  const prom::GatherResult gathered = gatherer.Gather();
  // Leaving here also keeps a partial gather out of the cache, since Serve keeps only successful
  // bodies.
  if (!gathered.errors.empty()) return util::Error(ErrorsText(gathered.errors));
  std::string body;
  const FamilyEncoder encode = EncoderFor(format);
  for (const prom::MetricFamily& family : gathered.families) encode(body, family);
  switch (coding) {
    case ContentCoding::kIdentity: return body;
    case ContentCoding::kGzip: return GzipCompress(body);
    case ContentCoding::kZstd: return ZstdCompress(body);
  }
  return body;
}

}  // namespace

void Serve(prom::Gatherer& gatherer, http::ResponseWriter& writer, const http::Request& request, BodyCache* cache) {
  const ExpositionFormat format = NegotiateFormat(request.header);
  const ContentCoding coding = NegotiateEncoding(request.header);
  // Must come before the gather. If the data moves from version 7 to 8 meanwhile, the body is kept
  // under 7 and requests at 8 miss it; read afterwards, the version could label old data as 8.
  const uint64_t version = cache != nullptr ? cache->Version() : 0;
  std::shared_ptr<const std::string> body = cache != nullptr ? cache->Find(version, format.format, coding) : nullptr;
  if (body == nullptr) {
    util::Result<std::string> made = MakeBody(gatherer, format.format, coding);
    if (!made.ok()) {
      ServeError(writer, made.error.Text());
      return;
    }
    // The cache and this response share one immutable text, so keeping it costs no copy and later
    // requests can send it at the same time.
    body = std::make_shared<const std::string>(std::move(made.value));
    if (cache != nullptr) cache->Keep(version, format.format, coding, body);
  }
  writer.Header().Set("Content-Type", format.ContentType());
  if (coding != ContentCoding::kIdentity) writer.Header().Set("Content-Encoding", CodingName(coding));
  writer.WriteHeader(200);
  writer.Write(*body);
}

}  // namespace exposition
