#pragma once
// The pure pieces of timeline_view: where a time falls across the image,
// the ruler's steps and labels, and which words fit on the words' rows. No
// programs run here.
#include <string>
#include <string_view>
#include <vector>

#include "media/transcript.h"

namespace rw {

// The stretch [start, end] of the input drawn across `width` pixels.
struct TimelineLayout {
  double start = 0;
  double end = 0;
  int width = 0;
};

// The pixel column of time `t`, held inside the image.
int TimelineX(const TimelineLayout& layout, double t);

// The ruler's step for `span` seconds across `width` pixels: a round number
// of seconds, about one tick per 100 pixels at most.
double TickStep(double span, int width);

// The ruler's label at `t`: "m:ss" ("h:mm:ss" from an hour on), with tenths
// when the step is under a second.
std::string TickLabel(double t, double step);

// About how wide `text` is drawn at `font_size` pixels, with a little air.
int LabelWidth(std::string_view text, int font_size);

// A word drawn on the timeline: at the column of its start, on a row.
struct PlacedWord {
  const TranscriptWord* word = nullptr;
  int x = 0;
  int row = 0;
};

// The words of `words` (in time order) that lie in the layout's stretch,
// each on the first of `rows` rows where it does not run into the word
// before it; a word that fits on none is left out.
std::vector<PlacedWord> PlaceWords(const TimelineLayout& layout, const std::vector<const TranscriptWord*>& words,
                                   int font_size, int rows);

}  // namespace rw
