// The runs in which a tile-compressed image is read in its file order. A
// decompressor makes every tile that a read touches whole, and copies the
// part the read wants: a read of a part of a tile costs as much as a read of
// all of it. A row of tiles is the fewest samples, from its first on, that
// whole tiles make up in file order: every axis below the last one whose
// tiles are longer than one sample whole, and one tile's length along that
// axis (less at its end). Runs of whole rows of tiles cost each tile once.
#ifndef FITSFLOAT_INPUT_TILE_ROWS_H_
#define FITSFLOAT_INPUT_TILE_ROWS_H_

#include <cstdint>
#include <span>

namespace fitsfloat {

// Where the run that begins at the 0-based sample `first` ends (exclusive):
// for an image of `axes` (lengths of at least 1) in tiles of `tile` (one
// length per axis; a missing one is 1, one beyond its axis the axis's). The
// run holds whole rows of tiles, the fewest that reach `least` samples, as
// many as fit in `most`; a row of tiles longer than `most` is read in runs
// of `most` samples in whole image rows (NAXIS1 samples) where one fits,
// the last ending with the row of tiles. `first` must be the end of an
// earlier run, or 0, and below the image's sample count.
int64_t tileRowsEnd(std::span<const int64_t> axes, std::span<const int64_t> tile, int64_t first,
                    int64_t least, int64_t most);

}  // namespace fitsfloat

#endif  // FITSFLOAT_INPUT_TILE_ROWS_H_
