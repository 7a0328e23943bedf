#!/usr/bin/python3
"""The images the installed programs convert in this test, and the check of
their outputs against the conversion rule.

  fits_set.py make DIR          writes the plain images into DIR
  fits_set.py check INPUT OUTPUT
      OUTPUT must be INPUT converted: every image HDU's pixels
      float32(BSCALE * value + BZERO), computed in 80-bit extended precision
      as the program does, BLANK pixels of integer images NaN, BITPIX -32;
      every other HDU the same as in INPUT. INPUT may be gzip- or
      tile-compressed: astropy reads it as the images it holds.

The plain images are written here card by card, not by astropy, so that the
raw samples and their BSCALE, BZERO and BLANK are exactly the ones chosen.
"""
import sys

import numpy as np
from astropy.io import fits

BLOCK = 2880

# Per BITPIX: the numpy type of its samples, the scaling (values exact in
# binary, so that their text reads as the same number everywhere) and the
# BLANK of integer images.
TYPES = {
    8: (">u1", 2.0, -100.5, 255),
    16: (">i2", 0.5, 32768.0, -32768),
    32: (">i4", 1.25, -7.0, 2147483647),
    64: (">i8", 3.0, 0.25, -9223372036854775808),
    -32: (">f4", 1.0, 0.0, None),
    -64: (">f8", 0.125, 1000.0, None),
}


def card(key, value):
    if isinstance(value, bool):
        text = "T" if value else "F"
    elif isinstance(value, str):
        # Strings start in column 11, as the mandatory cards' must.
        return ("%-8s= '%-8s'" % (key, value)).ljust(80)
    else:
        text = repr(value)
    return ("%-8s= %20s" % (key, text)).ljust(80)


def hdu_bytes(cards, data):
    header = "".join(cards) + "END".ljust(80)
    header += " " * (-len(header) % BLOCK)
    body = data.tobytes()
    return header.encode("ascii") + body + b"\0" * (-len(body) % BLOCK)


def samples(bitpix, shape, seed):
    dtype, _, _, blank = TYPES[bitpix]
    rng = np.random.default_rng(seed)
    if bitpix > 0:
        info = np.iinfo(dtype)
        data = rng.integers(info.min, info.max, size=shape, dtype=dtype[1:], endpoint=True)
        flat = data.reshape(-1)
        flat[:4] = [info.min, info.max, 0, 1]  # the extremes the rule must reach
        flat[5] = blank
    else:
        data = (rng.standard_normal(shape) * 1e4).astype(dtype)
        data.reshape(-1)[3] = np.nan
    return data.astype(dtype)


def image_cards(bitpix, shape, first, scaled=True):
    _, bscale, bzero, blank = TYPES[bitpix]
    cards = [card("SIMPLE", True)] if first else [card("XTENSION", "IMAGE")]
    cards += [card("BITPIX", bitpix), card("NAXIS", len(shape))]
    cards += [card("NAXIS%d" % (i + 1), n) for i, n in enumerate(reversed(shape))]
    if first:
        cards.append(card("EXTEND", True))
    else:
        cards += [card("PCOUNT", 0), card("GCOUNT", 1)]
    if scaled:
        cards += [card("BSCALE", bscale), card("BZERO", bzero)]
    if blank is not None:
        cards.append(card("BLANK", blank))
    return cards


def table_bytes():
    cards = [card("XTENSION", "BINTABLE"), card("BITPIX", 8), card("NAXIS", 2),
             card("NAXIS1", 4), card("NAXIS2", 3), card("PCOUNT", 0),
             card("GCOUNT", 1), card("TFIELDS", 1), card("TTYPE1", "N"),
             card("TFORM1", "J")]
    return hdu_bytes(cards, np.array([7, -8, 9], dtype=">i4"))


def make(directory):
    # One image of each BITPIX, of differing shapes, a spectrum and a cube
    # among them.
    shapes = {8: (31, 17), 16: (40, 33), 32: (5, 6, 7), 64: (100,), -32: (64, 65), -64: (9, 10)}
    for seed, (bitpix, shape) in enumerate(shapes.items()):
        name = "bitpix%s.fits" % str(bitpix).replace("-", "m")
        with open("%s/%s" % (directory, name), "wb") as out:
            out.write(hdu_bytes(image_cards(bitpix, shape, True), samples(bitpix, shape, seed)))
    # Extensions: an image, a table copied unchanged, two more images.
    with open(directory + "/extensions.fits", "wb") as out:
        out.write(hdu_bytes(image_cards(16, (20, 30), True), samples(16, (20, 30), 10)))
        out.write(table_bytes())
        out.write(hdu_bytes(image_cards(-64, (8, 8), False), samples(-64, (8, 8), 11)))
        out.write(hdu_bytes(image_cards(32, (3, 50), False), samples(32, (3, 50), 12)))
    # Unscaled integers, which fpack compresses without loss.
    for bitpix in (16, 32):
        with open("%s/fpack%d.fits" % (directory, bitpix), "wb") as out:
            cards = image_cards(bitpix, (120, 90), True, scaled=False)
            cards = [c for c in cards if not c.startswith("BLANK")]
            data = samples(bitpix, (120, 90), 20 + bitpix)
            out.write(hdu_bytes(cards, data))


def expected(hdu):
    """The float32 pixels the rule gives for an input image HDU."""
    header = hdu.header
    raw = hdu.data
    bitpix = header["BITPIX"]
    # The product and the sum each rounded to extended precision, then once
    # to single precision.
    values = raw.astype(np.longdouble) * np.longdouble(header.get("BSCALE", 1.0))
    values = values + np.longdouble(header.get("BZERO", 0.0))
    result = values.astype(np.float32)
    if bitpix > 0 and "BLANK" in header:
        result[raw == header["BLANK"]] = np.nan
    return result


def is_image(hdu):
    return isinstance(hdu, (fits.PrimaryHDU, fits.ImageHDU, fits.CompImageHDU))


def check(input_path, output_path):
    with fits.open(input_path, do_not_scale_image_data=True) as inputs, \
            fits.open(output_path, do_not_scale_image_data=True) as outputs:
        # fpack leaves an empty primary before the compressed image, and the
        # program writes it as it is.
        if len(inputs) != len(outputs):
            sys.exit("%s: %d HDUs, the input %d" % (output_path, len(outputs), len(inputs)))
        for index, (source, converted) in enumerate(zip(inputs, outputs)):
            where = "%s HDU %d" % (output_path, index)
            if is_image(source) and source.data is not None:
                header = converted.header
                if header["BITPIX"] != -32:
                    sys.exit("%s: BITPIX %s" % (where, header["BITPIX"]))
                if header.get("BSCALE", 1) != 1 or header.get("BZERO", 0) != 0 or "BLANK" in header:
                    sys.exit("%s: the scaling cards are still there" % where)
                want = expected(source)
                got = np.asarray(converted.data)
                if got.shape != want.shape:
                    sys.exit("%s: shape %s, not %s" % (where, got.shape, want.shape))
                if got.dtype != np.dtype(">f4"):
                    sys.exit("%s: samples of %s" % (where, got.dtype))
                # Bit for bit: every NaN where one is due, every other pixel
                # the same float.
                same = (got.astype("<f4").view("<u4") == want.astype("<f4").view("<u4"))
                same |= np.isnan(got) & np.isnan(want)
                if not same.all():
                    first = np.argwhere(~same)[0]
                    sys.exit("%s: pixel %s is %r, not %r (%d differ)" % (
                        where, tuple(first), got[tuple(first)], want[tuple(first)],
                        (~same).sum()))
            elif source.data is not None:
                if bytes(source.data.tobytes()) != bytes(converted.data.tobytes()):
                    sys.exit("%s: the copied HDU's data differ" % where)
    print("%s: as the rule says" % output_path)


if __name__ == "__main__":
    if sys.argv[1:2] == ["make"] and len(sys.argv) == 3:
        make(sys.argv[2])
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 4:
        check(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
