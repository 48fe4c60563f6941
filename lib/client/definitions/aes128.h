/* Internal header of the channel code: the AES-128 block cipher (FIPS 197), forward
 * direction only, which is all the FF1 mode needs. */
#ifndef XK_CLIENT_AES128_H
#define XK_CLIENT_AES128_H

#include <array>
#include <cstdint>

namespace xk {

class Aes128 {
 public:
  using Block = std::array<uint8_t, 16>;
  explicit Aes128(const uint8_t key[16]);
  Block encrypt(const Block& in) const;

 private:
  std::array<uint8_t, 176> roundKeys_;  // eleven 16-byte round keys
};

}  // namespace xk

#endif
