/*
 * Checks a user name and password against stored bcrypt hashes and keeps a SHA-256 digest of each
 * success, so that a repeat costs a set lookup instead of a bcrypt. The mutex guards only those
 * digests; the users do not change after construction and are read without it.
 */
#include "webconfig/basic_auth.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "webconfig/bcrypt.h"

namespace webconfig {
namespace {

// Enough for every scraper of a service; past it the cache starts again empty.
constexpr size_t kMaxVerified = 1000;

// SHA-256 of the three texts, each preceded by its length, so that no two triples share an input.
std::string Digest(std::string_view user, std::string_view password, std::string_view hash) {
  std::string input;
  for (std::string_view part : {user, password, hash}) {
    uint64_t size = part.size();
    input.append(reinterpret_cast<const char*>(&size), sizeof size);
    input.append(part);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), digest_size);
}

}  // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : users_(users.begin(), users.end()) {
  // Starts at bcrypt's lowest cost. Hashes of cost 10 and 12 give 12, so the setting becomes
  // "$2b$12$" and 22 dots; its 29 characters can never equal a full 60-character result.
  int cost = 4;
  for (const auto& [user, hash] : users_) cost = std::max(cost, BcryptCost(hash));
  std::string cost_text = (cost < 10 ? "0" : "") + std::to_string(cost);
  unknown_user_setting_ = "$2b$" + cost_text + "$" + std::string(22, '.');
}

bool BasicAuth::Remembered(std::string_view user, std::string_view password) {
  auto known = users_.find(user);
  if (known == users_.end()) return false;
  std::string digest = Digest(user, password, known->second);
  util::MutexLock lock(mutex_);
  return verified_.contains(digest);
}

bool BasicAuth::Hopeless(std::string_view user, std::string_view password) const {
  constexpr char kNul = '\0';
  return password.find(kNul) != std::string_view::npos ||
         (user.find(kNul) != std::string_view::npos && !users_.contains(user));
}

bool BasicAuth::Check(std::string_view user, std::string_view password) {
  auto known = users_.find(user);
  if (known == users_.end()) {
    BcryptMatches(password, unknown_user_setting_);
    return false;
  }
  std::string digest = Digest(user, password, known->second);
  {
    // The lock is released before the bcrypt, so that slow checks do not hold up one another. Two
    // threads may then verify the same pair at once; the second insert changes nothing.
    util::MutexLock lock(mutex_);
    if (verified_.contains(digest)) return true;
  }
  if (!BcryptMatches(password, known->second)) return false;
  util::MutexLock lock(mutex_);
  if (verified_.size() >= kMaxVerified) verified_.clear();
  verified_.insert(std::move(digest));
  return true;
}

}  // namespace webconfig
