/*
 * Draws twelve random bytes from the kernel, or from std::random_device when that fails, and maps
 * each to a digit or lower-case letter.
 */
#include "records/random_name_part.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace records {

// 12 characters of 36: about 62 bits, drawn from the kernel's generator.
std::string RandomNamePart() {
  constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[12];
  std::size_t got = 0;
  // A signal can interrupt the call, so the loop asks again for whatever is still lacking.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device device;  // a kernel without getrandom
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string part;
  for (const unsigned char b : bytes) part += kAlphabet[b % kAlphabet.size()];
  return part;
}

}  // namespace records
