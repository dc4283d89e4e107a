/*
 * Keeps text and cause together in one shared constant block, so that copying an Error copies only
 * a pointer.
 */
#include "util/error.h"

namespace util {

struct Error::Detail {
  std::string text;
  Error cause;
};

Error::Error(std::string text) : detail_(std::make_shared<Detail>(Detail{std::move(text), {}})) {}

Error::Error(std::string text, Error cause)
    : detail_(std::make_shared<Detail>(Detail{std::move(text), std::move(cause)})) {}

const std::string& Error::Text() const {
  // Static, because the returned reference must outlive the call.
  static const std::string kNone;
  return detail_ ? detail_->text : kNone;
}

const Error& Error::Cause() const {
  static const Error kNone;
  return detail_ ? detail_->cause : kNone;
}

}  // namespace util
