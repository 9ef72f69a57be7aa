#pragma once
// Helpers of the cutting tools that are worth testing on their own.
#include <string>

namespace rw {

// Splits a speed factor into atempo stages that each lie within 0.5..2.0,
// fixed stages with one decimal and the last with four:
// 1.5 -> "atempo=1.5000", 4 -> "atempo=2.0,atempo=2.0000",
// 0.25 -> "atempo=0.5,atempo=0.5000".
std::string BuildAtempoChain(double speed);

}  // namespace rw
