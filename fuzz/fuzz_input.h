// Reads fuzz bytes as typed values; once the bytes run out every read yields zero, so a short input
// still drives a complete (if dull) call sequence.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data(data), size(size) {}

  bool Empty() const { return pos >= size; }

  void Bytes(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) dst[i] = pos < size ? data[pos++] : 0;
  }
  template <typename T>
  T Take() {
    T v{};
    Bytes(&v, sizeof v);
    return v;
  }
  uint8_t Byte() { return Take<uint8_t>(); }
  // A number below `n` (n > 0).
  uint32_t Below(uint32_t n) {
    if (n == 0) return 0;
    return n <= 256 ? Byte() % n : Take<uint32_t>() % n;
  }

  // A float that is hostile more often than chance: NaN, infinities, huge, denormal, negative zero,
  // small integers (option indices) or the raw bits that follow.
  float HostileFloat() {
    static const float kSpecials[] = {
        std::numeric_limits<float>::quiet_NaN(),  -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),   -std::numeric_limits<float>::infinity(),
        1e30f, -1e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
        1e-38f, -0.0f, 0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 3.0f, 9.0f, 10.0f, 2147483648.0f, -2147483904.0f,
        4294967296.0f, 0.999999f, 1.000001f};
    const uint8_t pick = Byte();
    if (pick < 160) return kSpecials[pick % (sizeof kSpecials / sizeof kSpecials[0])];
    if (pick < 224) return static_cast<float>(Byte()) / 255.0f;
    return Take<float>();
  }

  double HostileDouble() {
    static const double kSpecials[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -1.0, -1e9, 0.0, 1e300, -1e300, 4096.0, 4095.999,
        1e12, 2147483648.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    const uint8_t pick = Byte();
    if (pick < 96) return kSpecials[pick % (sizeof kSpecials / sizeof kSpecials[0])];
    if (pick < 224) return static_cast<double>(Take<uint16_t>()) / 64.0;
    return Take<double>();
  }

  // A u32 biased toward boundary values (0, 1, all ones, sign bit) and small numbers.
  uint32_t HostileU32() {
    static const uint32_t kSpecials[] = {0u, 1u, 2u, 16u, 20u, 21u, 22u, 255u, 480u, 4096u, 16384u,
                                         65535u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const uint8_t pick = Byte();
    if (pick < 96) return kSpecials[pick % (sizeof kSpecials / sizeof kSpecials[0])];
    if (pick < 192) return Byte();
    return Take<uint32_t>();
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

}  // namespace fuzz
