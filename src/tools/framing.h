#pragma once
// The arithmetic of crop_video, resize_video and rotate_video: which part of
// a picture a crop keeps, what size a resize makes, which filters turn a
// picture. Sizes are those of the picture as shown (after the rotation its
// file carries).
#include <optional>
#include <string>
#include <string_view>

namespace rw {

struct FrameSize {
  int width = 0, height = 0;
  bool operator==(const FrameSize&) const = default;
};

struct FrameRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRect&) const = default;
};

// An aspect ratio "W:H" of two whole numbers from 1 to 10000 ("9:16",
// "1:1"); nothing for any other text.
std::optional<FrameSize> ParseAspect(std::string_view text);

// Where a crop sits in the picture: centred, or against an edge or corner.
enum class Anchor { kCenter, kLeft, kRight, kTop, kBottom, kTopLeft, kTopRight, kBottomLeft, kBottomRight };
// "center", "left", ..., "bottom_right"; nothing for any other name.
std::optional<Anchor> ParseAnchor(std::string_view name);

// The largest rectangle of `aspect` inside `picture`, with even sides,
// placed by `anchor` (what is left over is split evenly on the sides the
// anchor does not name). A side shorter than 2 pixels comes out as 0.
FrameRect AspectCrop(FrameSize picture, FrameSize aspect, Anchor anchor);

// The size a resize to `width` or `height` (0: not given) makes of
// `picture`: the given sides as they are, a missing side from the
// picture's aspect; every side even (rounded down, at least 2).
FrameSize ResizeTarget(FrameSize picture, int width, int height);

// How a resize to both sides treats a picture of another aspect.
enum class Fit { kPad, kCrop, kStretch };
// "pad", "crop", "stretch"; nothing for any other name.
std::optional<Fit> ParseFit(std::string_view name);
// The filter chain that brings a picture to `target` (even sides) by `fit`.
std::string ResizeFilter(FrameSize target, Fit fit);

enum class Flip { kNone, kHorizontal, kVertical };
// "horizontal", "vertical", "none" or ""; nothing for any other name.
std::optional<Flip> ParseFlip(std::string_view name);
// The filter chain that turns a picture `degrees` clockwise (0, 90, 180,
// 270 or -90), then mirrors the result by `flip`; "" when there is nothing
// to do.
std::string RotateFilter(int degrees, Flip flip);
// The size `picture` has once turned by `degrees`.
FrameSize Turned(FrameSize picture, int degrees);

}  // namespace rw
