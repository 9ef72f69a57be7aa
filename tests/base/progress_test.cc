#include "base/progress.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "media/ffmpeg_status.h"

namespace rw {
namespace {

struct Seen {
  std::vector<ProgressFigure> figures;
  ProgressMeter::Sink sink() {
    return [this](const ProgressFigure& f) { figures.push_back(f); };
  }
};

TEST(ProgressMeterTest, RunsAddUpAgainstTheDeclaredTotalAndNeverRepeatOrFallBack) {
  ProgressMeter meter(std::chrono::milliseconds(0));
  Seen seen;
  meter.SetSink(seen.sink());
  meter.ExpectTotal(20);
  meter.RunStarted();
  meter.RunInputDuration(60);  // the declared total wins over the input's length
  meter.RunReached(4);
  meter.RunReached(4);    // the same figure again: nothing
  meter.RunReached(3.5);  // backwards: nothing
  meter.RunReached(10);
  meter.RunEnded();
  meter.RunStarted();  // a second run counts on from the first
  meter.RunReached(2);
  meter.RunReached(30);  // beyond the total: held to it
  meter.RunReached(31);  // still the total: nothing new
  meter.RunEnded();
  ASSERT_EQ(seen.figures.size(), 4u);
  std::vector<double> done;
  for (const auto& f : seen.figures) {
    done.push_back(f.done);
    EXPECT_EQ(f.total, 20);
  }
  EXPECT_EQ(done, (std::vector<double>{4, 10, 12, 20}));
}

TEST(ProgressMeterTest, FirstRunsInputDurationIsTheTotalWhenNoneIsDeclared) {
  ProgressMeter meter(std::chrono::milliseconds(0));
  Seen seen;
  meter.SetSink(seen.sink());
  meter.RunStarted();
  meter.RunReached(1);  // before any duration: no total yet
  meter.RunInputDuration(8);
  meter.RunInputDuration(99);  // a later input does not change it
  meter.RunReached(2);
  ASSERT_EQ(seen.figures.size(), 2u);
  EXPECT_FALSE(seen.figures[0].total);
  EXPECT_EQ(seen.figures[1].total, 8);
  EXPECT_EQ(ProgressMessage(seen.figures[0]), "Encoding 0:01");
  // A speed change at 2x: the output lasts half the input ffmpeg announces.
  ProgressMeter halved(std::chrono::milliseconds(0));
  Seen speed;
  halved.SetSink(speed.sink());
  halved.ExpectInputTimes(0.5);
  halved.RunStarted();
  halved.RunInputDuration(8);
  halved.RunReached(3);
  ASSERT_EQ(speed.figures.size(), 1u);
  EXPECT_EQ(speed.figures[0].total, 4);
  EXPECT_EQ(ProgressMessage({83, 600}), "Encoding 1:23 of 10:00 (13%)");
  EXPECT_EQ(ProgressText({222, 600}), "37% \u2014 3:42 of 10:00");
  EXPECT_EQ(ProgressText({3725, std::nullopt}), "1:02:05");
}

TEST(ProgressMeterTest, FiguresComeAtMostOncePerIntervalAndNotAfterTheSinkIsRemoved) {
  ProgressMeter meter(std::chrono::hours(1));
  Seen seen;
  meter.SetSink(seen.sink());
  meter.RunStarted();
  for (int i = 1; i <= 50; ++i) meter.RunReached(i);
  EXPECT_EQ(seen.figures.size(), 1u) << "the first figure, then nothing within the interval";
  ProgressMeter fast(std::chrono::milliseconds(0));
  fast.SetSink(seen.sink());
  fast.RunStarted();
  fast.RunReached(1);
  fast.SetSink(nullptr);
  fast.RunReached(2);
  EXPECT_EQ(seen.figures.size(), 2u);
}

// ffmpeg's standard error as it arrives: the banner, the input's duration,
// status lines ended by carriage returns and split anywhere.
TEST(FfmpegStatusReaderTest, ReadsDurationAndTimesAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<double> total;
    std::vector<double> done;
  };
  const Case cases[] = {
      {"whole lines",
       {"Input #0, mov,mp4, from 'a.mp4':\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 900 kb/s\n",
        "frame=   10 fps=0.0 q=28.0 size=       0kB time=00:00:00.33 bitrate=   1.2kbits/s speed=0.6x    \r",
        "frame=  100 fps= 99 q=28.0 size=     256kB time=00:00:03.30 bitrate= 635.5kbits/s speed=3.3x    \r",
        "frame= 1875 fps=101 q=-1.0 Lsize=    4096kB time=00:01:02.46 bitrate= 537.2kbits/s speed=3.4x    \n"},
       62.5,
       {0.33, 3.3, 62.46}},
      {"split inside the numbers",
       {"  Durat", "ion: 01:00:00.00, st", "art: 0\nframe=1 time=00:0", "0:01.50 bitrate=1\rframe=2 time=00:00:02.2",
        "5 bitrate=1\r"},
       3600,
       {1.5, 2.25}},
      {"unknown and negative times, a concat's N/A duration",
       {"  Duration: N/A, start: 0.000000, bitrate: N/A\n", "size=0kB time=N/A bitrate=N/A\r",
        "size=0kB time=-00:00:00.04 bitrate=N/A\r", "size=1kB time=00:00:00.50 bitrate=N/A\r"},
       std::nullopt,
       {0.5}},
      {"a second input's duration is not the total",
       {"  Duration: 00:00:10.00, start: 0\n  Duration: 00:00:00.04, start: 0\n", "time=00:00:05.00 \r"},
       10,
       {5}},
  };
  for (const Case& c : cases) {
    ProgressMeter meter(std::chrono::milliseconds(0));
    Seen seen;
    meter.SetSink(seen.sink());
    FfmpegStatusReader reader(meter);
    meter.RunStarted();
    for (const std::string& piece : c.pieces) reader.Feed(piece);
    std::vector<double> done;
    for (const auto& f : seen.figures) {
      done.push_back(f.done);
      if (c.total) {
        EXPECT_EQ(f.total, c.total) << c.name;
      }
    }
    EXPECT_EQ(done, c.done) << c.name;
  }
}

TEST(ContextTest, ADerivedContextEndsWithItsParentButNotTheOtherWay) {
  Context root;
  Context call(root, nullptr);
  Context other(root, nullptr);
  call.Cancel();
  EXPECT_TRUE(call.Cancelled());
  EXPECT_FALSE(root.Cancelled());
  EXPECT_FALSE(other.Cancelled());
  root.Cancel();
  EXPECT_TRUE(other.Cancelled());
  Context late(root, nullptr);  // made after the parent was cancelled
  EXPECT_TRUE(late.Cancelled());
  // Many calls come and go while the parent is cancelled from elsewhere.
  Context parent;
  std::thread stopper([&] { parent.Cancel(); });
  for (int i = 0; i < 1000; ++i) {
    Context child(parent, nullptr);
    if (parent.Cancelled()) {
      EXPECT_TRUE(child.Cancelled());
    }
  }
  stopper.join();
}

}  // namespace
}  // namespace rw
