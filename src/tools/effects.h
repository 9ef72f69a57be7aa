#pragma once
// The watermark position names of add_watermark as ffmpeg expressions:
// "top-left", "top-right", "bottom-left", "center", and every other name
// (case counts) bottom-right, 20 pixels in from the edges or centred.
#include <string>
#include <string_view>

namespace rw {

// drawtext's x and y (w, h: the frame; tw, th: the drawn text).
struct TextXY {
  std::string x;
  std::string y;
};
TextXY positionToXY(std::string_view pos);

// overlay's "x:y" (W, H: the video; w, h: the watermark picture).
std::string positionToOverlay(std::string_view pos);

}  // namespace rw
