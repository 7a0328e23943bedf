// Tile-compressed images: an image stored as a binary table whose rows hold
// its compressed tiles, and whose header holds the image's own header, its
// cards that would clash with the table's under names with a Z in front.
#ifndef FITSFLOAT_HEADER_COMPRESSED_HEADER_H_
#define FITSFLOAT_HEADER_COMPRESSED_HEADER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "header/fits_header.h"

namespace fitsfloat {

// Whether an extension header holds a tile-compressed image: XTENSION =
// 'BINTABLE' and a ZIMAGE card (keyword exact) of T.
bool isCompressedImage(const FitsHeader& table);

// The header of the image that the table holds, as an IMAGE extension: first
// XTENSION, BITPIX, NAXIS, NAXISn, PCOUNT and GCOUNT, made from ZTENSION,
// ZBITPIX, ZNAXIS, ZNAXISn, ZPCOUNT and ZGCOUNT (the cards renamed, their
// values and comments kept; XTENSION, PCOUNT and GCOUNT written anew when
// the table has none), then every other card in its order, ZHECKSUM and
// ZDATASUM renamed CHECKSUM and DATASUM; the table's own cards, its sums and
// the cards that describe the compression left out. Ends with END, in whole
// blocks.
FitsHeader compressedImageHeader(const FitsHeader& table);

// Fails, with the reason alone, when a card that sizes the tiles or their
// decoding holds a value that no decompressor can take (a decompressor
// divides by them): a ZTILEn below 1, and for the parameters that the ZNAMEn
// and ZVALn cards give, a BLOCKSIZE below 1 or a BYTEPIX other than 1, 2, 4
// or 8.
Status checkCompressionCards(const FitsHeader& table);

// The value of the table's ZBLANK card (keyword exact), read as a BLANK card
// is: the sample that marks null pixels in the compressed integer samples.
// nullopt without such a card.
std::optional<long double> compressedNullValue(const FitsHeader& table);

// What a tile-compressed image's table header declares of its largest tile,
// which sizes the decompressor's memory.
struct DeclaredTile {
  int64_t samples = 0;           // ZTILEn's product, each within its axis
  int16_t bitpix = 0;            // ZBITPIX
  std::string algorithm;         // ZCMPTYPE
  uint64_t compressedBytes = 0;  // the longest compressed tile the table may hold
};

// The largest tile that the header of a table of `dataBytes` bytes (its
// rows and heap) declares: the product of its ZTILEn (ZNAXIS1 and 1s when
// absent), each within its axis; ZBITPIX and ZCMPTYPE; and the longest
// compressed tile, by the largest length that the TFORMn of its data
// columns declare ("1PB(4123)"), at most all the table's data, which bound
// it where no length is given.
DeclaredTile declaredTileOf(const FitsHeader& table, uint64_t dataBytes);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_COMPRESSED_HEADER_H_
