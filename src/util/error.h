#pragma once

#include <memory>
#include <string>
#include <utility>

namespace util {

// An error value: a text and, when it wraps another error, that cause. A default-constructed Error
// means "no error". Copies share the same underlying value, so a shared error can be recognised by
// identity with SameAs.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text);
  // An error whose text already includes the cause's text (as "%w" formats it), keeping the cause.
  Error(std::string text, Error cause);

  explicit operator bool() const { return detail_ != nullptr; }
  const std::string& Text() const;
  // The wrapped error, or an empty Error.
  const Error& Cause() const;
  bool SameAs(const Error& other) const { return detail_ == other.detail_; }

 private:
  struct Detail;
  std::shared_ptr<const Detail> detail_;
};

// Drops an error that is handled enough where it is dropped; the call site says why in a comment.
inline void IgnoreError(const Error& /*error*/) {}

// Either a value or an error.
template <class T>
struct [[nodiscard]] Result {
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose, like a returned value
  Result(Error e) : error(std::move(e)) {}  // NOLINT
  bool ok() const { return !error; }
  T value{};
  Error error;
};

}  // namespace util
