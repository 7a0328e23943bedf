#include "input/tile_rows.h"

#include <algorithm>

namespace fitsfloat {

int64_t tileRowsEnd(std::span<const int64_t> axes, std::span<const int64_t> tile, int64_t first,
                    int64_t least, int64_t most) {
  if (axes.empty()) return first;
  most = std::max<int64_t>(most, 1);
  // The last axis along which a tile holds more than one sample, and that
  // tile length; without one, each sample is a tile, and the first axis
  // serves.
  size_t last = 0;
  int64_t length = 1;
  for (size_t i = 0; i < axes.size() && i < tile.size(); ++i) {
    const int64_t along = std::clamp<int64_t>(tile[i], 1, axes[i]);
    if (along > 1) {
      last = i;
      length = along;
    }
  }
  int64_t line = 1;  // the samples of one step along that axis
  for (size_t i = 0; i < last; ++i) line *= axes[i];
  int64_t count = line;
  for (size_t i = last; i < axes.size(); ++i) count *= axes[i];

  const int64_t steps = axes[last];
  auto rowEnd = [&](int64_t at) {
    const int64_t lines = at / line;
    const int64_t along = lines % steps;
    return (lines - along + std::min(steps, (along / length + 1) * length)) * line;
  };
  int64_t end = rowEnd(first);
  if (end - first > most) {
    const int64_t imageRow = axes[0];
    const int64_t part = imageRow <= most ? most / imageRow * imageRow : most;
    return end - first > part ? first + part : end;
  }
  while (end - first < least && end < count) {
    const int64_t next = rowEnd(end);
    if (next - first > most) break;
    end = next;
  }
  return end;
}

}  // namespace fitsfloat
