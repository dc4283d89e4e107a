/*
 * Recognises bcrypt hashes by their fixed layout and checks a password by hashing it again with
 * crypt_r, which takes the cost and salt from the stored hash.
 */
#include "webconfig/bcrypt.h"

#include <crypt.h>

#include <memory>

namespace webconfig {

bool IsBcryptHash(std::string_view hash) {
  constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  // BcryptCost reads positions 4 and 5 without checks, so the length and digit tests must come
  // first.
  int cost = BcryptCost(hash);
  if (cost < 4 || cost > 31) return false;
  return hash.find_first_not_of(kAlphabet, 7) == std::string_view::npos;
}

int BcryptCost(std::string_view hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

bool BcryptMatches(std::string_view password, const std::string& hash) {
  // crypt_r stops at a NUL byte, which would let "secret\0anything" pass for "secret".
  if (password.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();  // 32 KiB: too large for the stack of a serving thread
  const char* result = crypt_r(std::string(password).c_str(), hash.c_str(), data.get());
  // Depending on the library, crypt_r reports failure by null or by a text that starts with '*'.
  if (result == nullptr || result[0] == '*') return false;
  std::string_view computed(result);
  if (computed.size() != hash.size()) return false;
  unsigned char difference = 0;
  // Goes through all characters even after a difference, so that the time taken does not tell
  // where the first one was.
  for (size_t i = 0; i < hash.size(); i++) difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  return difference == 0;
}

}  // namespace webconfig
