#pragma once

// Checks of basic-authentication credentials against the bcrypt hashes of the configured users.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "util/thread_annotations.h"

namespace webconfig {

class BasicAuth {
 public:
  // `users` maps user names to bcrypt hashes; at least one.
  explicit BasicAuth(std::map<std::string, std::string> users);

  // True when `user` is configured and `password` matches its hash. An unknown user costs a bcrypt
  // of the highest configured cost too, so that timing does not tell which users exist. Successful
  // checks are remembered, so that a repeated scrape does not cost a bcrypt each time.
  bool Check(std::string_view user, std::string_view password);
  // True when `user` and `password` have passed Check before: costs a SHA-256, not a bcrypt.
  bool Remembered(std::string_view user, std::string_view password);
  // True when no check can succeed, so that none needs to run: a password with a NUL byte, which
  // bcrypt would not read whole, or an unknown user name with one.
  bool Hopeless(std::string_view user, std::string_view password) const;

 private:
  std::map<std::string, std::string, std::less<>> users_;
  std::string unknown_user_setting_;  // a bcrypt salt that no password matches
  util::Mutex mutex_;
  std::unordered_set<std::string> verified_ GUARDED_BY(mutex_);  // digests of (user, password, hash)
};

}  // namespace webconfig
