// Tile-compressed images: an image stored as a binary table whose rows hold
// its compressed tiles, and whose header holds the image's own header, its
// cards that would clash with the table's under names with a Z in front.
#ifndef FITSFLOAT_HEADER_COMPRESSED_HEADER_H_
#define FITSFLOAT_HEADER_COMPRESSED_HEADER_H_

#include <optional>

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

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_COMPRESSED_HEADER_H_
