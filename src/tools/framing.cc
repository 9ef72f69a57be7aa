// crop_video, resize_video, rotate_video: one ffmpeg run each that changes
// the frame of the picture. Sizes and positions are those of the picture as
// shown: ffmpeg turns a picture by the rotation its file carries before any
// filter sees it, so the filters work on what the user sees, and the result
// is upright itself, with no rotation left to apply. Pixels that are not
// square are made square first, for the same reason. The picture is
// re-encoded by container (see CodecsFor); the sound is copied where the
// output keeps the input's container, every track of it.
#include "tools/framing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "base/expected.h"
#include "base/paths.h"
#include "base/strings.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

// ---------------------------------------------------------------------------
// The arithmetic

namespace {

constexpr int kMaxAspectTerm = 10000;

int Even(int64_t side) { return static_cast<int>(side / 2 * 2); }

}  // namespace

std::optional<FrameSize> ParseAspect(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto term = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxAspectTerm) return std::nullopt;
    return value;
  };
  auto w = term(text.substr(0, colon));
  auto h = term(text.substr(colon + 1));
  if (!w || !h) return std::nullopt;
  return FrameSize{*w, *h};
}

std::optional<Anchor> ParseAnchor(std::string_view name) {
  static constexpr std::pair<std::string_view, Anchor> kNames[] = {
      {"center", Anchor::kCenter},          {"left", Anchor::kLeft},
      {"right", Anchor::kRight},            {"top", Anchor::kTop},
      {"bottom", Anchor::kBottom},          {"top_left", Anchor::kTopLeft},
      {"top_right", Anchor::kTopRight},     {"bottom_left", Anchor::kBottomLeft},
      {"bottom_right", Anchor::kBottomRight}};
  for (const auto& [text, anchor] : kNames)
    if (name == text) return anchor;
  return std::nullopt;
}

FrameRect AspectCrop(FrameSize picture, FrameSize aspect, Anchor anchor) {
  int64_t width = picture.width, height = picture.height;
  // Cross-multiplied, so that equal aspects compare equal.
  if (int64_t{picture.width} * aspect.height > int64_t{picture.height} * aspect.width) {
    width = int64_t{picture.height} * aspect.width / aspect.height;
  } else {
    height = int64_t{picture.width} * aspect.height / aspect.width;
  }
  FrameRect rect{0, 0, Even(width), Even(height)};
  if (rect.width < 2 || rect.height < 2) return {};
  bool left = anchor == Anchor::kLeft || anchor == Anchor::kTopLeft || anchor == Anchor::kBottomLeft;
  bool right = anchor == Anchor::kRight || anchor == Anchor::kTopRight || anchor == Anchor::kBottomRight;
  bool top = anchor == Anchor::kTop || anchor == Anchor::kTopLeft || anchor == Anchor::kTopRight;
  bool bottom = anchor == Anchor::kBottom || anchor == Anchor::kBottomLeft || anchor == Anchor::kBottomRight;
  int spare_x = picture.width - rect.width, spare_y = picture.height - rect.height;
  rect.x = left ? 0 : right ? spare_x : spare_x / 2;
  rect.y = top ? 0 : bottom ? spare_y : spare_y / 2;
  return rect;
}

FrameSize ResizeTarget(FrameSize picture, int width, int height) {
  auto side = [](double value) { return std::max(2, Even(std::llround(value))); };
  if (width > 0 && height > 0) return {side(width), side(height)};
  if (picture.width <= 0 || picture.height <= 0) return {side(width), side(height)};
  if (width > 0) return {side(width), side(static_cast<double>(width) * picture.height / picture.width)};
  return {side(static_cast<double>(height) * picture.width / picture.height), side(height)};
}

std::optional<Fit> ParseFit(std::string_view name) {
  if (name == "pad") return Fit::kPad;
  if (name == "crop") return Fit::kCrop;
  if (name == "stretch") return Fit::kStretch;
  return std::nullopt;
}

std::string ResizeFilter(FrameSize target, Fit fit) {
  int w = target.width, h = target.height;
  switch (fit) {
    case Fit::kPad:
      // Scaled to fit inside, then centred on black.
      return Format("scale=%d:%d:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                    "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1",
                    w, h, w, h);
    case Fit::kCrop:
      // Scaled to cover, then the overflow cut off evenly on both sides.
      return Format("scale=%d:%d:force_original_aspect_ratio=increase,crop=%d:%d,setsar=1", w, h, w, h);
    case Fit::kStretch:
      break;
  }
  return Format("scale=%d:%d,setsar=1", w, h);
}

std::optional<Flip> ParseFlip(std::string_view name) {
  if (name.empty() || name == "none") return Flip::kNone;
  if (name == "horizontal") return Flip::kHorizontal;
  if (name == "vertical") return Flip::kVertical;
  return std::nullopt;
}

std::string RotateFilter(int degrees, Flip flip) {
  std::string chain;
  bool mirror = flip == Flip::kHorizontal, upside_down = flip == Flip::kVertical;
  if (degrees == 90) chain = "transpose=clock";
  if (degrees == 270 || degrees == -90) chain = "transpose=cclock";
  // A half turn is both mirrors at once; with a flip, one of them cancels.
  if (degrees == 180) {
    mirror = !mirror;
    upside_down = !upside_down;
  }
  for (auto [on, filter] : {std::pair{mirror, "hflip"}, std::pair{upside_down, "vflip"}}) {
    if (!on) continue;
    if (!chain.empty()) chain += ',';
    chain += filter;
  }
  return chain;
}

FrameSize Turned(FrameSize picture, int degrees) {
  if (std::abs(degrees) % 180 == 90) return {picture.height, picture.width};
  return picture;
}

// ---------------------------------------------------------------------------
// The tools

namespace {

constexpr const char* kInvalid = "INVALID_INPUT";
constexpr const char* kEncodeError = "FFMPEG_ENCODE_ERROR";
constexpr int kMaxSide = 8192;  // beyond 8K on either side no phone or browser plays it

template <typename T>
using OrError = tl::expected<T, ToolResult>;

// A text argument: nothing when absent, null or empty; refused when it is
// not text.
OrError<std::optional<std::string>> ReadText(const Json& args, const char* key, std::string_view what,
                                             const char* tool) {
  const Json* value = GetArg(args, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string())
    return tl::unexpected(ErrorResult(kInvalid, Format("%s must be text: %s", key, std::string(what).c_str()), tool));
  std::string text = value->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A whole number of pixels from `min` to `max`: nothing when absent or null;
// refused when it is not a number, has a fraction or lies outside.
OrError<std::optional<int>> ReadPixels(const Json& args, const char* key, int min, int max, const char* tool) {
  const Json* value = GetArg(args, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number())
    return tl::unexpected(ErrorResult(kInvalid, Format("%s must be a number of pixels", key), tool));
  double number = value->get<double>();
  if (!std::isfinite(number) || number != std::floor(number))
    return tl::unexpected(ErrorResult(kInvalid, Format("%s must be a whole number of pixels", key), tool));
  if (number < min || number > max)
    return tl::unexpected(ErrorResult(kInvalid, Format("%s must be from %d to %d pixels", key, min, max), tool));
  return static_cast<int>(number);
}

// What the tools need to know of the input's picture.
struct ShownPicture {
  FrameSize size;  // as shown: a quarter-turned picture is swapped, wide pixels widened
  // For a picture of pixels that are not square (anamorphic DVD, HDV): the
  // filter that makes them square at `size`, so that every size and
  // position is one a user sees, and the result plays at that shape
  // anywhere. Empty otherwise.
  std::string square;
  // The stream, as "-map" names it: a cover image may come before it.
  std::string map = "0:v:0";
};

int IntMember(const Json& object, const char* key) {
  const Json* value = GetArg(object, key);
  if (!value) return 0;
  if (value->is_number()) return static_cast<int>(value->get<double>());
  if (value->is_string()) return std::atoi(value->get<std::string>().c_str());
  return 0;
}

// The rotation a player applies to `stream`, in degrees: the display
// matrix where there is one, else the older "rotate" tag.
int StreamRotation(const Json& stream) {
  if (const Json* side = GetArg(stream, "side_data_list"); side && side->is_array())
    for (const Json& data : *side)
      if (GetArg(data, "rotation")) return IntMember(data, "rotation");
  if (const Json* tags = GetArg(stream, "tags")) return IntMember(*tags, "rotate");
  return 0;
}

// The shape of a pixel, from ffprobe's "W:H" (1:1 when unknown: "0:1",
// nothing, or beyond reason).
FrameSize PixelShape(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return {1, 1};
  int w = std::atoi(text.substr(0, colon).c_str()), h = std::atoi(text.substr(colon + 1).c_str());
  if (w <= 0 || h <= 0 || w > 100 * h || h > 100 * w) return {1, 1};
  return {w, h};
}

// The first picture of `input` (not a cover image), or the refusal: ffprobe
// cannot read the file, or it holds no picture.
OrError<ShownPicture> ProbePicture(const ToolCall& call, ToolEnv& env, const std::string& input, const char* tool,
                                   const char* verb) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return tl::unexpected(ErrorResult(kEncodeError, probe.error(), tool));
  if (const Json* streams = GetArg(*probe, "streams"); streams && streams->is_array()) {
    for (const Json& stream : *streams) {
      if (GetStringArg(stream, "codec_type") != "video") continue;
      if (IsCover(stream)) continue;
      FrameSize size{IntMember(stream, "width"), IntMember(stream, "height")};
      if (size.width <= 0 || size.height <= 0) break;
      FrameSize sar = PixelShape(GetStringArg(stream, "sample_aspect_ratio"));
      if (std::abs(StreamRotation(stream)) % 180 == 90) {
        size = Turned(size, 90);
        std::swap(sar.width, sar.height);  // a turned wide pixel is a tall one
      }
      std::string map = Format("0:%d", IntMember(stream, "index"));
      if (sar.width == sar.height) return ShownPicture{size, "", map};
      FrameSize square{static_cast<int>(std::max<int64_t>(
                           2, std::llround(static_cast<double>(size.width) * sar.width / sar.height))),
                       size.height};
      return ShownPicture{square, Format("scale=%d:%d,setsar=1", square.width, square.height), map};
    }
  }
  return tl::unexpected(
      ErrorResult(kInvalid, input + " has no video stream: there is no picture to " + verb, tool));
}

std::string SizeText(FrameSize size) { return Format("%dx%d", size.width, size.height); }

// The codecs of a re-encoded picture by the output's container, as the
// joins choose them: VP9 + Opus for WebM, MPEG-4 Visual + MP3 for AVI,
// H.264 + AAC for everything else (the index at the front in the MP4
// family, so a player starts before the whole file has arrived). The sound
// is copied when the output keeps the input's container, which holds it
// as it is.
std::vector<std::string> CodecsFor(const std::string& input, const std::string& output) {
  std::string ext = AsciiLower(Extension(output));
  bool copy_sound = ext == AsciiLower(Extension(input));
  std::vector<std::string> video, audio, container;
  if (ext == ".webm") {
    video = {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1"};
    audio = {"-c:a", "libopus", "-b:a", "128k", "-ar", "48000"};  // Opus runs at 48 kHz
  } else if (ext == ".avi") {
    video = {"-c:v", "mpeg4", "-q:v", "3"};
    audio = {"-c:a", "libmp3lame", "-q:a", "2"};
  } else {
    video = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18"};
    audio = {"-c:a", "aac", "-b:a", "192k"};
    if (ext == ".mp4" || ext == ".mov" || ext == ".m4v") container = {"-movflags", "+faststart"};
  }
  if (copy_sound) audio = {"-c:a", "copy"};
  std::vector<std::string> codecs = video;
  codecs.insert(codecs.end(), audio.begin(), audio.end());
  codecs.insert(codecs.end(), container.begin(), container.end());
  return codecs;
}

// Runs the picture of `input` through `filter`, then kPlayablePicture, into
// `output`, every sound and subtitle track kept.
tl::expected<FfmpegRun, ToolResult> Reframe(const ToolCall& call, ToolEnv& env, const std::string& input,
                                            const ShownPicture& picture, const std::string& filter,
                                            const std::string& output, const char* tool) {
  std::string chain = picture.square.empty() ? filter : picture.square + "," + filter;
  std::vector<std::string> args = {"-i", input, "-vf", chain + "," + kPlayablePicture};
  for (std::string& arg : PictureMapArgs(call, env, picture.map, input, output)) args.push_back(std::move(arg));
  for (std::string& arg : CodecsFor(input, output)) args.push_back(std::move(arg));
  args.push_back(output);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return tl::unexpected(ErrorResult(kEncodeError, run.error(), tool));
  return *run;
}

// ---------------------------------------------------------------------------

constexpr const char* kCropTool = "crop_video";
constexpr const char* kAnchorNames = "center, left, right, top, bottom, top_left, top_right, bottom_left, bottom_right";

HandlerResult CropVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult(kInvalid, "input is required", kCropTool);
  if (auto missing = CheckInputExists(input, kCropTool)) return *missing;
  auto aspect_text = ReadText(call.args, "aspect", "W:H, e.g. \"9:16\"", kCropTool);
  if (!aspect_text) return aspect_text.error();
  std::optional<FrameSize> aspect;
  if (*aspect_text) {
    aspect = ParseAspect(**aspect_text);
    if (!aspect)
      return ErrorResult(kInvalid,
                         "aspect must be W:H in whole numbers from 1 to 10000, e.g. \"9:16\", \"1:1\", \"4:5\"",
                         kCropTool);
  }
  auto anchor_text = ReadText(call.args, "anchor", kAnchorNames, kCropTool);
  if (!anchor_text) return anchor_text.error();
  Anchor anchor = Anchor::kCenter;
  if (*anchor_text) {
    auto named = ParseAnchor(**anchor_text);
    if (!named) return ErrorResult(kInvalid, std::string("anchor must be one of ") + kAnchorNames, kCropTool);
    anchor = *named;
  }
  // The rectangle: a corner from 0, sides from 2 pixels.
  std::optional<int> box[4];
  const char* box_keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto read = ReadPixels(call.args, box_keys[i], i < 2 ? 0 : 2, 100000, kCropTool);
    if (!read) return read.error();
    box[i] = *read;
  }
  bool rectangle = std::any_of(std::begin(box), std::end(box), [](const auto& side) { return side.has_value(); });
  std::string output = ResolveOutput(env.config, call.args, input, "_cropped");
  if (auto clash = CheckOutputNotInput(output, {input}, kCropTool)) return *clash;

  auto picture = ProbePicture(call, env, input, kCropTool, "crop");
  if (!picture) return picture.error();
  FrameSize shown = picture->size;
  std::string size = SizeText(shown);
  bool aspect_form = aspect || *anchor_text;
  if (aspect_form && rectangle)
    return ErrorResult(kInvalid,
                       "give either aspect (with anchor) or x, y, width and height, not both; the picture is " + size,
                       kCropTool);
  if (!aspect && !rectangle)
    return ErrorResult(kInvalid,
                       "give aspect (e.g. \"9:16\", with an anchor) or x, y, width and height in pixels of the " +
                           size + " picture",
                       kCropTool);

  FrameRect rect;
  if (aspect) {
    rect = AspectCrop(shown, *aspect, anchor);
    if (rect.width == 0)
      return ErrorResult(kInvalid,
                         Format("aspect %d:%d leaves less than 2 pixels of the %s picture", aspect->width,
                                aspect->height, size.c_str()),
                         kCropTool);
  } else {
    std::string missing;
    for (int i = 0; i < 4; ++i)
      if (!box[i]) missing += std::string(missing.empty() ? "" : ", ") + box_keys[i];
    if (!missing.empty())
      return ErrorResult(kInvalid,
                         "a pixel rectangle needs x, y, width and height (missing: " + missing + "); the picture is " +
                             size,
                         kCropTool);
    rect = {*box[0], *box[1], *box[2], *box[3]};
    if (rect.x + rect.width > shown.width)
      return ErrorResult(kInvalid,
                         Format("x + width (%d + %d = %d) reaches outside the %s picture", rect.x, rect.width,
                                rect.x + rect.width, size.c_str()),
                         kCropTool);
    if (rect.y + rect.height > shown.height)
      return ErrorResult(kInvalid,
                         Format("y + height (%d + %d = %d) reaches outside the %s picture", rect.y, rect.height,
                                rect.y + rect.height, size.c_str()),
                         kCropTool);
    // 4:2:0 needs even sides: an odd side loses its last column or row.
    rect.width = Even(rect.width);
    rect.height = Even(rect.height);
  }

  auto run = Reframe(call, env, input, *picture, Format("crop=%d:%d:%d:%d", rect.width, rect.height, rect.x, rect.y),
                     output, kCropTool);
  if (!run) return run.error();
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"x", rect.x},
                                    {"y", rect.y},
                                    {"width", rect.width},
                                    {"height", rect.height}},
                                   ShortOrDamagedWarning(*run, 0)));
}

// ---------------------------------------------------------------------------

constexpr const char* kResizeTool = "resize_video";

HandlerResult ResizeVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult(kInvalid, "input is required", kResizeTool);
  if (auto missing = CheckInputExists(input, kResizeTool)) return *missing;
  auto width = ReadPixels(call.args, "width", 2, kMaxSide, kResizeTool);
  if (!width) return width.error();
  auto height = ReadPixels(call.args, "height", 2, kMaxSide, kResizeTool);
  if (!height) return height.error();
  if (!*width && !*height)
    return ErrorResult(kInvalid, "give width, height or both, in pixels (one alone keeps the aspect)", kResizeTool);
  auto fit_text = ReadText(call.args, "fit", "pad, crop or stretch", kResizeTool);
  if (!fit_text) return fit_text.error();
  Fit fit = Fit::kPad;
  if (*fit_text) {
    auto named = ParseFit(**fit_text);
    if (!named) return ErrorResult(kInvalid, "fit must be one of pad, crop, stretch", kResizeTool);
    fit = *named;
  }
  std::string output = ResolveOutput(env.config, call.args, input, "_resized");
  if (auto clash = CheckOutputNotInput(output, {input}, kResizeTool)) return *clash;

  auto picture = ProbePicture(call, env, input, kResizeTool, "resize");
  if (!picture) return picture.error();
  bool both = *width && *height;
  FrameSize target = ResizeTarget(picture->size, width->value_or(0), height->value_or(0));
  if (target.width > kMaxSide || target.height > kMaxSide)
    return ErrorResult(kInvalid,
                       Format("%s %d would make the %s picture %dx%d; neither side may pass %d pixels",
                              *width ? "width" : "height", *width ? **width : **height,
                              SizeText(picture->size).c_str(), target.width, target.height, kMaxSide),
                       kResizeTool);
  // One side alone keeps the aspect by itself: nothing to pad or cut.
  auto run =
      Reframe(call, env, input, *picture, ResizeFilter(target, both ? fit : Fit::kStretch), output, kResizeTool);
  if (!run) return run.error();
  Json result = {{"status", "ok"}, {"output", output}, {"width", target.width}, {"height", target.height}};
  if (both) result["fit"] = fit == Fit::kPad ? "pad" : fit == Fit::kCrop ? "crop" : "stretch";
  return SuccessResult(WithWarning(std::move(result), ShortOrDamagedWarning(*run, 0)));
}

// ---------------------------------------------------------------------------

constexpr const char* kRotateTool = "rotate_video";

HandlerResult RotateVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult(kInvalid, "input is required", kRotateTool);
  if (auto missing = CheckInputExists(input, kRotateTool)) return *missing;
  int degrees = 0;
  if (const Json* value = GetArg(call.args, "degrees"); value && !value->is_null()) {
    double number = value->is_number() ? value->get<double>() : NAN;
    if (number != 0 && number != 90 && number != 180 && number != 270 && number != -90)
      return ErrorResult(kInvalid, "degrees must be 90, 180, 270 or -90 (clockwise)", kRotateTool);
    degrees = static_cast<int>(number);
  }
  auto flip_text = ReadText(call.args, "flip", "horizontal or vertical", kRotateTool);
  if (!flip_text) return flip_text.error();
  auto flip = ParseFlip(flip_text->value_or(""));
  if (!flip) return ErrorResult(kInvalid, "flip must be horizontal, vertical or none", kRotateTool);
  std::string filter = RotateFilter(degrees, *flip);
  if (filter.empty())
    return ErrorResult(kInvalid,
                       "nothing to do: give degrees (90, 180, 270 or -90) and/or flip (horizontal or vertical)",
                       kRotateTool);
  std::string output = ResolveOutput(env.config, call.args, input, "_rotated");
  if (auto clash = CheckOutputNotInput(output, {input}, kRotateTool)) return *clash;

  auto picture = ProbePicture(call, env, input, kRotateTool, "rotate");
  if (!picture) return picture.error();
  FrameSize turned = Turned(picture->size, degrees);
  auto run = Reframe(call, env, input, *picture, filter, output, kRotateTool);
  if (!run) return run.error();
  const char* flip_name = *flip == Flip::kHorizontal ? "horizontal" : *flip == Flip::kVertical ? "vertical" : "none";
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"degrees", degrees},
                                    {"flip", flip_name},
                                    {"width", Even(turned.width)},
                                    {"height", Even(turned.height)}},
                                   ShortOrDamagedWarning(*run, 0)));
}

}  // namespace

const ToolDef kCropVideo = {
    {kCropTool,
     "Crop a video to an aspect ratio (e.g. 9:16 for shorts) around an anchor, or to a pixel rectangle. "
     "Sizes and positions are those of the picture as shown; the sound is copied.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"aspect", ParamKind::kString,
       "Aspect ratio W:H to cut out, the largest that fits (e.g. '9:16' for shorts, '1:1', '4:5', '16:9'); "
       "use this OR x, y, width and height",
       false},
      {"anchor", ParamKind::kString,
       "Where the aspect crop sits: center (default), left, right, top, bottom, top_left, top_right, bottom_left, "
       "bottom_right",
       false},
      {"x", ParamKind::kNumber, "Left edge of the pixel rectangle", false},
      {"y", ParamKind::kNumber, "Top edge of the pixel rectangle", false},
      {"width", ParamKind::kNumber, "Width of the pixel rectangle", false},
      {"height", ParamKind::kNumber, "Height of the pixel rectangle", false},
      {"output", ParamKind::kString, "Output filename (optional, auto-named if omitted)", false}}},
    CropVideo};

const ToolDef kResizeVideo = {
    {kResizeTool,
     "Resize a video: give a width, a height, or both with how to fit. One side alone keeps the aspect.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"width", ParamKind::kNumber, "Width in pixels (2 to 8192; odd sizes are made even)", false},
      {"height", ParamKind::kNumber, "Height in pixels (2 to 8192; odd sizes are made even)", false},
      {"fit", ParamKind::kString,
       "With both width and height: pad (default: letterbox in black), crop (fill and cut the overflow) or stretch",
       false},
      {"output", ParamKind::kString, "Output filename (optional, auto-named if omitted)", false}}},
    ResizeVideo};

const ToolDef kRotateVideo = {
    {kRotateTool,
     "Rotate a video by 90, 180 or 270 degrees clockwise and/or flip it. The result is upright as shown, "
     "with no rotation left in the file.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"degrees", ParamKind::kNumber, "Clockwise turn: 90, 180, 270 or -90 (default: 0)", false},
      {"flip", ParamKind::kString, "Mirror after turning: horizontal, vertical or none (default: none)", false},
      {"output", ParamKind::kString, "Output filename (optional, auto-named if omitted)", false}}},
    RotateVideo};

}  // namespace rw
