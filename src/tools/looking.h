#pragma once
// The pure pieces of preview_video and detect_scenes: where the tiles of a
// contact sheet fall and how big they are, and what ffmpeg's frame reports
// say. No programs run here.
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace rw {

// `count` times at even steps across [start, end): the middle of each step,
// so neither the first frame (often black) nor the very end (often no frame
// left) is taken.
std::vector<double> EvenSteps(double start, double end, int count);

// How the tiles of a sheet are laid out: `columns` x `rows` tiles of one size.
struct SheetLayout {
  int columns = 1;
  int rows = 1;
  int tile_width = 2;
  int tile_height = 2;
  int width() const { return columns * tile_width; }
  int height() const { return rows * tile_height; }
};
// `frames` tiles in rows of `columns` (fewer when there are fewer frames),
// the sheet at most `width` pixels wide, each tile of the picture's
// displayed `aspect` (width / height). Sides are even.
SheetLayout LayOutSheet(int frames, int columns, int width, double aspect);

// The first frame each tile's chain reported through a filter named
// "showinfo@t<N>", as its presentation time in microseconds (the chains
// count time in microseconds), by tile number N. A tile that reported no
// frame is absent.
std::map<int, long long> ReadTileReports(std::string_view log);

// A cut between two shots: the first frame of the new shot and how much it
// differs from the frame before (0-1).
struct SceneChange {
  double time = 0;
  double score = 0;
};
// The frames that ffmpeg's metadata printer reported with a scene score,
// their times in microseconds made seconds, in order.
std::vector<SceneChange> ReadSceneChanges(std::string_view log);
// The changes of `changes` (ascending) that lie at least `min_gap` seconds
// after the previous one kept.
std::vector<SceneChange> KeepApart(const std::vector<SceneChange>& changes, double min_gap);

// The shots from `start` to `end` that the changes (ascending, all inside the
// range) separate: one more than there are changes, end to end.
struct Shot {
  double start = 0;
  double end = 0;
};
std::vector<Shot> ShotsBetween(double start, double end, const std::vector<SceneChange>& changes);

}  // namespace rw
