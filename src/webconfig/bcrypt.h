#pragma once

// bcrypt password hashes ("$2a$", "$2b$", "$2y$") through the system's crypt library.

#include <string>
#include <string_view>

namespace webconfig {

// A bcrypt hash in its 60-character form, with a cost from 4 to 31.
bool IsBcryptHash(std::string_view hash);
// The cost of a hash that IsBcryptHash accepts.
int BcryptCost(std::string_view hash);
// True when `password` hashes to `hash`; takes as long as one bcrypt of the hash's cost.
bool BcryptMatches(std::string_view password, const std::string& hash);

}  // namespace webconfig
