/* Internal header of the channel code: the FF1 format-preserving mode of NIST SP 800-38G over
 * AES-128. It enciphers a string of numerals of a given radix into one of the same radix and
 * length, so a field is protected in place, byte for byte, with radix 256.
 *
 * Numerals are held one per byte. This implementation covers the lengths whose halves fit
 * 96 bits (up to 24 numerals of radix 256) and at least the mode's minimum of radix^n >=
 * 1000000; ff1Supports says whether a length can be used. */
#ifndef XK_CLIENT_FF1_H
#define XK_CLIENT_FF1_H

#include <cstddef>
#include <cstdint>

namespace xk {

bool ff1Supports(uint32_t radix, size_t length);

// In place; false (numerals unchanged) for an unsupported radix or length or a numeral not
// below the radix.
bool ff1Encrypt(const uint8_t key[16], const uint8_t* tweak, size_t tweakLength, uint32_t radix,
                uint8_t* numerals, size_t length);
bool ff1Decrypt(const uint8_t key[16], const uint8_t* tweak, size_t tweakLength, uint32_t radix,
                uint8_t* numerals, size_t length);

}  // namespace xk

#endif
