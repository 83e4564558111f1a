// Fixed-width text pieces of the logs.
#pragma once

#include <cstdint>
#include <string>

namespace vorbex {

std::string TwoDigits(std::uint16_t n);
std::string FourDigits(std::uint16_t n);
std::string FormatTimestamp();  // "Mar 18,1992 02:05 PM"

}  // namespace vorbex
