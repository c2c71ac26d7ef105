// Decimal reading and writing of magnitudes in subquadratic time: the digits or the limbs are
// split in halves, and the halves joined by Karatsuba products.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asmcore {

// The magnitude (32-bit limbs, little-endian, no top zero limb) of decimal digit values
// (each 0 to 9), most significant first.
std::vector<uint32_t> magnitude_from_decimal(std::string_view digit_values);

// The decimal text of a magnitude (32-bit limbs, little-endian): no sign, "0" for zero.
std::string magnitude_to_decimal(const std::vector<uint32_t>& mag);

}  // namespace asmcore
