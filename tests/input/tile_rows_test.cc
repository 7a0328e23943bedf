#include "input/tile_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace fitsfloat {
namespace {

// The tile that holds each sample, by the tile's number, counted sample by
// sample from the image's axes and the tile's lengths.
std::vector<int64_t> tileOfEachSample(const std::vector<int64_t>& axes,
                                      const std::vector<int64_t>& tile) {
  int64_t count = 1;
  for (int64_t length : axes) count *= length;
  std::vector<int64_t> owner(static_cast<size_t>(count));
  std::vector<int64_t> at(axes.size(), 0);
  for (int64_t sample = 0; sample < count; ++sample) {
    int64_t number = 0;
    int64_t tilesBelow = 1;
    for (size_t i = 0; i < axes.size(); ++i) {
      const int64_t length = i < tile.size() ? std::clamp<int64_t>(tile[i], 1, axes[i]) : 1;
      number += at[i] / length * tilesBelow;
      tilesBelow *= (axes[i] + length - 1) / length;
    }
    owner[static_cast<size_t>(sample)] = number;
    for (size_t i = 0; i < axes.size() && ++at[i] == axes[i]; ++i) at[i] = 0;
  }
  return owner;
}

struct Runs {
  std::vector<int64_t> ends;
  int64_t tileReads = 0;  // the tiles that each run touches, added up
  int64_t tiles = 0;
};

Runs readInRuns(const std::vector<int64_t>& axes, const std::vector<int64_t>& tile, int64_t least,
                int64_t most) {
  const std::vector<int64_t> owner = tileOfEachSample(axes, tile);
  Runs runs;
  runs.tiles = static_cast<int64_t>(std::set<int64_t>(owner.begin(), owner.end()).size());
  const auto count = static_cast<int64_t>(owner.size());
  for (int64_t first = 0; first < count && runs.ends.size() <= owner.size();) {
    const int64_t end = tileRowsEnd(axes, tile, first, least, most);
    EXPECT_GT(end, first);
    EXPECT_LE(end, count);
    if (end <= first || end > count) break;
    EXPECT_LE(end - first, most) << "the run from " << first;
    runs.tileReads +=
        static_cast<int64_t>(std::set<int64_t>(owner.begin() + first, owner.begin() + end).size());
    runs.ends.push_back(end);
    first = end;
  }
  return runs;
}

TEST(TileRows, EachTileIsReadOnceWhereARowOfTilesFits) {
  constexpr int64_t kLeast = int64_t{1} << 15;
  const struct {
    std::vector<int64_t> axes;
    std::vector<int64_t> tile;
    int64_t least;
    size_t runs;
    const char* shape;
  } kCases[] = {
      {{512, 512}, {512, 512}, kLeast, 1, "one tile: one run"},
      {{512, 512}, {512, 32}, kLeast, 8, "rows of 32 rows: two at a time reach the least"},
      {{512, 512}, {100, 100}, kLeast, 6, "blocks narrower than a row, cut at both ends"},
      {{512, 512}, {512, 1}, kLeast, 8, "a row each, 64 rows a run"},
      {{512, 512}, {100, 1}, kLeast, 8, "parts of rows: each a run of whole tiles"},
      {{512, 512}, {1000, 1000}, kLeast, 1, "a tile longer than its axes"},
      {{512, 512}, {512}, kLeast, 8, "no length for the second axis: 1"},
      {{64, 50, 8}, {64, 16, 1}, 1, 32, "rows of tiles in each plane, the last short"},
      {{64, 64, 16}, {64, 64, 4}, 1, 4, "tiles of four planes"},
      {{64, 64, 16}, {16, 16, 1}, 4096, 16, "blocks in each plane, a plane a run"},
      {{60, 50, 11}, {30, 30, 5}, 1, 3, "blocks cut along every axis"},
      {{100000}, {3000}, kLeast, 4, "one axis"},
      {{300, 200}, {1, 1}, kLeast, 2, "a sample each"},
      {{8, 8, 6, 5}, {4, 4, 2, 1}, kLeast, 1, "four axes, one run of every tile"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shape);
    const Runs runs = readInRuns(c.axes, c.tile, c.least, int64_t{1} << 30);
    EXPECT_EQ(runs.tileReads, runs.tiles);
    EXPECT_EQ(runs.ends.size(), c.runs);
  }
}

TEST(TileRows, RunsTakeNoMoreThanTheMost) {
  // Rows of tiles that fit are not put together past the most.
  Runs runs = readInRuns({512, 512}, {512, 1}, int64_t{1} << 15, 5000);
  EXPECT_EQ(runs.tileReads, runs.tiles);
  EXPECT_EQ(runs.ends[0], 9 * 512);

  // A tile larger than the most: runs of whole image rows, the last ending
  // with the tile.
  runs = readInRuns({512, 512}, {512, 512}, int64_t{1} << 15, 512 * 100 + 7);
  EXPECT_EQ(runs.ends, (std::vector<int64_t>{51200, 102400, 153600, 204800, 256000, 262144}));

  // So with blocks narrower than a row: a run ends with its row of tiles.
  runs = readInRuns({512, 300}, {100, 100}, 1, 512 * 30);
  EXPECT_EQ(runs.ends.size(), 12u);
  for (int64_t end : runs.ends) EXPECT_EQ(end % 512, 0) << end;
  EXPECT_EQ(runs.ends[3], 100 * 512);

  // Rows longer than the most: runs of the most.
  runs = readInRuns({100000}, {100000}, 1, 30000);
  EXPECT_EQ(runs.ends, (std::vector<int64_t>{30000, 60000, 90000, 100000}));
}

}  // namespace
}  // namespace fitsfloat
