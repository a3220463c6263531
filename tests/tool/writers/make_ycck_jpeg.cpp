// Writes a CMYK image as a YCCK JPEG the way page-layout programs save
// one: ink values inverted (0 is full ink) and the Adobe marker that says
// so, which none of the command-line tools here writes.
//
//   plv_make_ycck_jpeg WIDTH HEIGHT IN.cmyk OUT.jpg
//
// IN.cmyk: raw 8-bit C, M, Y, K a pixel, 0 no ink (ImageMagick's cmyk:).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT IN.cmyk OUT.jpg\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0 || width > 65500 || height > 65500) {
        std::fprintf(stderr, "bad size\n");
        return 2;
    }
    std::vector<unsigned char> cmyk(std::size_t(width) * height * 4);
    std::FILE* in = std::fopen(argv[3], "rb");
    if (!in || std::fread(cmyk.data(), 1, cmyk.size(), in) != cmyk.size()) {
        std::fprintf(stderr, "%s: not %d x %d CMYK samples\n", argv[3], width, height);
        return 1;
    }
    std::fclose(in);
    for (unsigned char& v : cmyk) v = static_cast<unsigned char>(255 - v);

    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", argv[4]);
        return 1;
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);  // exits on an error, which fails the test
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCCK);
    cinfo.write_Adobe_marker = TRUE;
    // Full quality, no subsampling: flat areas come back exactly, as the
    // test's pure black and pure white need.
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &cmyk[std::size_t(cinfo.next_scanline) * width * 4];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0 ? 0 : 1;
}
