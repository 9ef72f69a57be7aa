#pragma once
// The pure pieces of the picture and sound changes: the watermark
// positions of add_watermark and the atempo chain of speed_change.
#include <string>
#include <string_view>

namespace rw {

// The watermark position names as ffmpeg expressions: "top-left",
// "top-right", "bottom-left", "center", and every other name (case counts)
// bottom-right, 20 pixels in from the edges or centred.
//
// drawtext's x and y (w, h: the frame; tw, th: the drawn text).
struct TextXY {
  std::string x;
  std::string y;
};
TextXY positionToXY(std::string_view pos);

// overlay's "x:y" (W, H: the video; w, h: the watermark picture).
std::string positionToOverlay(std::string_view pos);

// Splits a speed factor into atempo stages that each lie within 0.5..2.0,
// fixed stages with one decimal and the last with four:
// 1.5 -> "atempo=1.5000", 4 -> "atempo=2.0,atempo=2.0000",
// 0.25 -> "atempo=0.5,atempo=0.5000".
std::string BuildAtempoChain(double speed);

}  // namespace rw
