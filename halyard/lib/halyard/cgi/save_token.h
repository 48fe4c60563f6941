// Internal header of the gateway kernel: the token the configuration page carries, so that only
// a page this gateway served to the same user can save.
#ifndef WZN_CGI_SAVE_TOKEN_H
#define WZN_CGI_SAVE_TOKEN_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wzn {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::string_view data);
Digest hmacSha256(std::string_view key, std::string_view message);

// The token of user as 64 lower-case hexadecimal digits, under the gateway's key (32 random
// bytes kept 0600 in the data root, made on first use); empty when no key can be had.
std::string saveToken(std::string_view user);
// Compares in time that does not depend on where the texts differ.
bool tokenMatches(std::string_view user, std::string_view token);

}  // namespace wzn

#endif
