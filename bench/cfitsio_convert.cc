// The converter a user would otherwise write with cfitsio, as the benchmark's
// peer: `cfitsio_convert IN OUT` copies the primary header of IN to the new
// file OUT, turns it into a 32-bit float image without BSCALE and BZERO, then
// streams the pixels 16 rows per call: fits_read_img as floats (cfitsio
// applies BSCALE and BZERO), fits_write_img as floats. The data it writes is
// the same as fitsfloat's for the benchmark images; its header may differ.
#include <fitsio.h>

#include <cstdio>
#include <vector>

namespace {

constexpr long kRowsPerCall = 16;

// Removes `keyword` if the header has it.
void deleteIfPresent(fitsfile* file, const char* keyword, int* status) {
  if (*status != 0) return;
  fits_delete_key(file, keyword, status);
  if (*status == KEY_NO_EXIST) {
    *status = 0;
    fits_clear_errmsg();
  }
}

int convert(const char* inName, const char* outName, int* status) {
  fitsfile* in = nullptr;
  fitsfile* out = nullptr;
  int bitpix = 0;
  int axisCount = 0;
  long axes[9] = {};
  fits_open_image(&in, inName, READONLY, status);
  fits_get_img_param(in, 9, &bitpix, &axisCount, axes, status);
  fits_create_file(&out, outName, status);
  fits_copy_header(in, out, status);

  // A float image whose stored values are the physical ones.
  fits_modify_key_lng(out, "BITPIX", FLOAT_IMG, "&", status);
  deleteIfPresent(out, "BSCALE", status);
  deleteIfPresent(out, "BZERO", status);
  deleteIfPresent(out, "BLANK", status);
  fits_set_hdustruc(out, status);

  if (*status == 0 && axisCount > 0) {
    long rowLength = axes[0];
    LONGLONG samples = 1;
    for (int i = 0; i < axisCount; ++i) samples *= axes[i];
    std::vector<float> buffer(static_cast<size_t>(rowLength * kRowsPerCall));
    float null = 0;  // no null checking
    int anyNull = 0;
    for (LONGLONG first = 1; first <= samples && *status == 0;
         first += static_cast<LONGLONG>(buffer.size())) {
      LONGLONG count = samples - first + 1;
      if (count > static_cast<LONGLONG>(buffer.size()))
        count = static_cast<LONGLONG>(buffer.size());
      fits_read_img(in, TFLOAT, first, count, &null, buffer.data(), &anyNull, status);
      fits_write_img(out, TFLOAT, first, count, buffer.data(), status);
    }
  }

  int closeStatus = 0;
  if (out != nullptr) fits_close_file(out, *status == 0 ? status : &closeStatus);
  closeStatus = 0;
  if (in != nullptr) fits_close_file(in, &closeStatus);
  return *status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cfitsio_convert INPUT.fit OUTPUT.fit\n");
    return 2;
  }
  int status = 0;
  if (convert(argv[1], argv[2], &status) != 0) {
    fits_report_error(stderr, status);
    return 1;
  }
  return 0;
}
