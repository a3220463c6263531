/*
 * PLVRaster - image processing for a card printer.
 *
 * A host hands the library a card image (by default 1024 x 640 pixels,
 * three bytes per pixel in the order red, green, blue, rows without
 * padding) and receives the printer's panel data: one buffer of
 * PLVRASTER_PANEL_BYTES bytes per panel (yellow, magenta, cyan, black as
 * dye or resin, overlay).
 *
 * Conventions shared by every function:
 *  - Results are 1 for success and 0 for failure (PLVHalfToneMono returns
 *    a pointer, null on failure).
 *  - Byte flags count as set when they are not zero.
 *  - Every buffer the library hands out belongs to the host from then on
 *    and is released exactly once with PLVFreeMemory, never with free()
 *    or delete.
 *  - The library keeps one engine per process. Calls from several threads
 *    are taken one after another: each call (PLVFreeMemory included)
 *    holds the engine for its whole run, and a call that overlaps it
 *    waits. The settings, lookup files and the compensation that
 *    PLVRasterize1 leaves for PLVRasterize2 are the process's, shared by
 *    every thread.
 *  - Before the first rasterization the host names the two lookup files
 *    (PLVSetLUTSFilePaths) and reads a process parameter file
 *    (PLVReadProcessParams).
 *
 * Pointer arguments. Must not be null: the card image of every
 * rasterizer (for PLVRasterize2 either image may be null), every address
 * that receives a panel or a buffer (yellowPanel; blackPanel unless
 * skipResin is set; panel; magentaPanel and cyanPanel when the card image
 * is given; overlayPanel when the overlay image is given; `out` of
 * PLVConvert1BPPTo1Byte), `bits` of PLVConvert1BPPTo1Byte and the image of
 * PLVImageGrayScale and PLVHalfToneMono. A null one of these makes the call
 * fail (0, or null) before it reads, writes or allocates anything. May be
 * null, and are then simply not written: yOffset (no shift, nothing
 * written back), panelSize, noSeparation, spanFirst and spanLast (the span
 * is then not computed), and `size` of PLVHalfToneMono and
 * PLVConvert1BPPTo1Byte. Non-null pointers must point to storage of the
 * size the call reads or writes (a card image of cardWidth x cardHeight
 * pixels).
 *
 * Rasterizers refuse, with 0 and without writing any output, a card size
 * below 1024 x 640 or with width x height x 3 above 2^31 - 1, and a channel
 * without a row. A yOffset that is NaN counts as 0; one beyond -32..32
 * (infinities included) is held there and the held value written back.
 *
 * A larger card (PLVSetCardSize) is taken with its rows of cardWidth
 * pixels, but every panel prints only its top-left 1024 x 640 pixels: the
 * first 1024 pixels of each of the first 640 rows. The rest is printed
 * nowhere, yet it is not ignored: the colour span, the dark-area measure,
 * the resin analysis, the filter's edge and the print head's heat model
 * see the whole image, so the printed part can differ from the panels of
 * the same 1024 x 640 pixels passed alone. A host that wants those passes
 * the crop at the default size.
 *
 * Messages. The library shows nothing by default. When the environment
 * variable PLVRASTER_DEBUG is set to anything but "" or "0" as the library
 * is loaded (it is read once, then), each message of the engine - why a
 * file did not open or read, a held yOffset, a failed allocation - is
 * written to standard error as one line that starts with "PLVRaster: ".
 * On Windows the packing's messages go to the debugger output as well,
 * with or without the variable.
 */
#ifndef PLVRASTER_H
#define PLVRASTER_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(PLVRASTER_BUILDING)
#    define PLVRASTER_API __declspec(dllexport)
#  else
#    define PLVRASTER_API __declspec(dllimport)
#  endif
#  define PLVRASTER_CALL __cdecl
#else
#  if defined(PLVRASTER_BUILDING)
#    define PLVRASTER_API __attribute__((visibility("default")))
#  else
#    define PLVRASTER_API
#  endif
#  define PLVRASTER_CALL
#endif

/* Size in bytes of every panel buffer: 1024 line records of 768 bytes. */
#define PLVRASTER_PANEL_BYTES 786432u

/* Channel numbers: the tuning rows of the process parameter file, in its
 * order, for PLVSetUserScaleBias and the channel arguments of the
 * rasterizers. Some rows have a fixed use; the others are used only when
 * a host names them for an overlay or resin black panel. */
#define PLV_CHANNEL_Y       0  /* yellow panel */
#define PLV_CHANNEL_M       1  /* magenta panel */
#define PLV_CHANNEL_C       2  /* cyan panel */
#define PLV_CHANNEL_KD      3  /* black dye panel */
#define PLV_CHANNEL_K       4  /* resin mode 17: codes, smear and packing */
#define PLV_CHANNEL_KDIFF   5
#define PLV_CHANNEL_KHALF   6
#define PLV_CHANNEL_KP      7  /* resin mode 17: dot screen of the rest */
#define PLV_CHANNEL_KWT     8
#define PLV_CHANNEL_O       9  /* overlay panel */
#define PLV_CHANNEL_O2     10  /* second overlay row */
#define PLV_CHANNEL_KT     11  /* resin mode 17: text */
#define PLV_CHANNEL_KM     12  /* resin mode 18: codes, smear and packing */
#define PLV_CHANNEL_KDIFFM 13
#define PLV_CHANNEL_KHALFM 14
#define PLV_CHANNEL_KPM    15  /* resin mode 18: dot screen of the rest */
#define PLV_CHANNEL_KTM    16  /* resin mode 18: text */
#define PLV_CHANNEL_COUNT  17
/* The two resin modes of PLVRasterizeKr. They have no row of their own:
 * each separates codes and text from the rest of the black and renders
 * the three parts through three rows together, mode 17 through K, Kt and
 * Kp, mode 18 through Km, Ktm and Kpm. PLVRasterize1 uses mode 18. */
#define PLV_RESIN_MODE_17  17
#define PLV_RESIN_MODE_18  18

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1. Sets every channel's user scale to 1.0 and user bias to 0.0.
 * Returns 1 (0 without an engine). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVResetAllUserScalesBiases(void);

/* Ordinal 2. Sets the user scale (multiplies the channel's gain) and the
 * user bias (in units of full scale) of one channel, 0 (PLV_CHANNEL_Y) to
 * 16 (PLV_CHANNEL_KTM).
 * Returns 1, or 0 for a channel outside 0..16 (nothing changes then). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVSetUserScaleBias(int32_t channel, double scale, double bias);

/* Ordinal 3. Writes the tuning read from the last process parameter file
 * (the file's fields of all 17 channels, as they are now) and the seven
 * settings to a process parameter file at `path` (replaced if it exists).
 * The user scales and biases of PLVSetUserScaleBias are not part of the
 * file format and are not saved. Returns 1 written, 0 failed. */
PLVRASTER_API int32_t PLVRASTER_CALL PLVWriteProcessParams(const char* path);

/* Ordinal 4. Replaces the tuning with the contents of the process
 * parameter file at `path`. Resets every user scale and bias, also when
 * the read fails. Returns 1 read, 0 failed. */
PLVRASTER_API int32_t PLVRASTER_CALL PLVReadProcessParams(const char* path);

/* Ordinal 5. Converts `image` (width x height pixels, three bytes each)
 * in place into black and white: on return byte 0 of each pixel is 0 or
 * 255 and bytes 1 and 2 are 0. `image` must not be null (a null one is
 * rejected), `left` and `top` must be 0, width and
 * height at least 0, brightness and contrast in -100..100. `unused` is
 * ignored. Returns 1 done, 0 for rejected arguments (image untouched). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVImageGrayScale(uint8_t* image, int32_t left, int32_t top,
                                                        int32_t width, int32_t height,
                                                        int16_t brightness, int16_t contrast,
                                                        uint32_t unused);

/* Ordinal 6. Ordered-dither halftone of a 24-bit bottom-up bitmap (rows
 * padded to 4 bytes, pixels blue, green, red) into one bit per pixel
 * (set bit = white, rows padded to 4 bytes). `image` must not be null.
 * Writes the size of the result to *size (may be null). Returns the
 * handed-out bitmap, released with PLVFreeMemory, or null on failure
 * (null image, a size beyond 32 bits, no memory; *size then unwritten). */
PLVRASTER_API uint8_t* PLVRASTER_CALL PLVHalfToneMono(const uint8_t* image, int32_t height, int32_t width,
                                                       uint32_t* size);

/* Ordinal 7. Expands `byteCount` one-bit bytes (most significant bit
 * first) into one byte per bit: with polarity 1 a set bit gives 255 and a
 * clear bit 0, with any other polarity the reverse. *out receives the
 * handed-out buffer (release with PLVFreeMemory), *size its length
 * 8 x byteCount (`size` may be null). Returns 1, or 0 when bits or out is
 * null, byteCount is 0 or 8 x byteCount does not fit 32 bits (nothing
 * written), or when there is no memory (*out unwritten). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVConvert1BPPTo1Byte(const uint8_t* bits, uint32_t byteCount, uint8_t** out,
                                                            uint32_t* size, uint32_t polarity);

/* Ordinal 8. First call for a colour card: makes the resin black panel
 * (unless skipResin is set) and the yellow panel, decides the card's
 * wrinkle compensation (kept for PLVRasterize2) and reports the span of
 * columns that hold colour.
 *   image            card image, RGB, not null; with whitenSeparated set
 *                    the pixels that go to the resin panel are painted
 *                    white in it
 *   yOffset          vertical offset in dot rows, held to -32..32 and
 *                    written back when clamped; null: no offset
 *   yellowPanel      receives the yellow panel; not null
 *   blackPanel       receives the resin black panel; not null unless
 *                    skipResin is set (then unused)
 *   panelSize        receives PLVRASTER_PANEL_BYTES, or 0 on failure; may
 *                    be null
 *   noSeparation     may be null; see PLVRasterizeKr. This call runs mode
 *                    18 with keepRest clear, so it receives 0 for every
 *                    card but one made only of codes and text, whether or
 *                    not anything was separated: it does not tell that
 *   unused1..3       ignored
 *   spanLimit        widest span in columns that may be reported
 *   spanFirst/Last   receive the colour span; when either is null the
 *                    span is not computed
 * On failure every panel pointer that is not null must still be released
 * with PLVFreeMemory. Returns 1 made, 0 failed. */
PLVRASTER_API int32_t PLVRASTER_CALL PLVRasterize1(uint8_t* image, float* yOffset, uint8_t** yellowPanel,
                                                    uint8_t** blackPanel, uint32_t* panelSize,
                                                    uint8_t skipResin, uint8_t* noSeparation,
                                                    uint8_t whitenSeparated, uint32_t unused1,
                                                    uint32_t unused2, uint32_t unused3, int32_t spanLimit,
                                                    uint32_t* spanFirst, uint32_t* spanLast);

/* Ordinal 9. Second call for a colour card: the magenta and cyan panels
 * from `image` (null: not made) with the wrinkle compensation of the last
 * PLVRasterize1, and the overlay panel from `overlayImage` (one byte per
 * pixel, 255 = no overlay; null: not made) through channel row
 * `overlayChannel` (9 = O, 10 = O2). magentaPanel and cyanPanel must not be
 * null when `image` is given, overlayPanel not when `overlayImage` is;
 * yOffset and panelSize may be null. A failure hands back no colour panel
 * (their pointers become null). Returns 1 made, 0 failed (also for an
 * overlay channel above 16). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVRasterize2(const uint8_t* image, const uint8_t* overlayImage,
                                                    float* yOffset, uint8_t** magentaPanel,
                                                    uint8_t** cyanPanel, uint8_t** overlayPanel,
                                                    uint32_t* panelSize, uint32_t overlayChannel);

/* Ordinal 10. Black panel printed as dye, from byte 0 of each pixel (or
 * the one grey byte when greyInput is set) through the black lookup
 * table. `image` and `panel` must not be null; yOffset and panelSize may
 * be. Returns 1 made, 0 failed (*panel then null). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVRasterizeKd(const uint8_t* image, float* yOffset, uint8_t** panel,
                                                     uint32_t* panelSize, uint8_t greyInput);

/* Ordinal 11. Resin black panel. `channel` 0..16 renders the darkness of
 * the whole image through that channel's row; 17 and 18 separate codes
 * and dark shapes (text) from the rest of the black. With
 * whitenSeparated the separated pixels are painted white in `image`.
 * solidBlackOnly (channel 0..16) renders only full-black pixels; keepRest
 * (17, 18) keeps the black outside codes and text. unused1..3 are
 * ignored. `image` and `panel` must not be null; yOffset, panelSize and
 * noSeparation may be. *noSeparation receives 1 once the lookup files are
 * loaded; in modes 17 and 18 it is then cleared to 0 when any pixel goes
 * to the code or text plane, and also, with keepRest clear, when any
 * pixel of the rest is dropped (channels 0..16 leave it at 1). Returns 1
 * made, 0 failed (also for a channel above 18; no panel is handed out
 * then). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVRasterizeKr(uint8_t* image, float* yOffset, uint8_t** panel,
                                                     uint32_t* panelSize, uint8_t* noSeparation,
                                                     uint8_t greyInput, uint32_t channel,
                                                     uint8_t whitenSeparated, uint32_t unused1,
                                                     uint32_t unused2, uint32_t unused3,
                                                     uint8_t solidBlackOnly, uint8_t keepRest);

/* Ordinal 12. Names the colour lookup file (256 lines of Y M C entries)
 * and the black lookup file (256 lines of one entry). They are loaded by
 * the next rasterization. Returns 1, or 0 when a path is null. */
PLVRASTER_API int32_t PLVRASTER_CALL PLVSetLUTSFilePaths(const char* colorLutPath, const char* blackLutPath);

/* Ordinal 13. Releases a buffer handed out by this library. The engine
 * keeps released panels (within the bound of its working memory) for the
 * next card and gives them back to the system when the library is
 * unloaded. Returns 1, or 0 for a null buffer and for one the library does
 * not hold out (released already, or never its own), which is then left
 * alone. */
PLVRASTER_API int32_t PLVRASTER_CALL PLVFreeMemory(void* buffer);

/* Ordinal 14. Sets the card size in pixels. Rasterizers refuse cards
 * smaller than 1024 x 640 or too large to index. */
PLVRASTER_API void PLVRASTER_CALL PLVSetCardSize(int32_t width, int32_t height);

/* Ordinal 15. One panel from a one-channel image (byte 0 of each pixel,
 * or the one grey byte when greyInput is set; 255 = no ink) through the
 * fixed mapping and channel row `channel` (0..16). `image` and `panel`
 * must not be null; yOffset and panelSize may be. Returns 1 made, 0 failed
 * (also for a channel above 16). */
PLVRASTER_API int32_t PLVRASTER_CALL PLVRasterizeO(const uint8_t* image, float* yOffset, uint8_t** panel,
                                                    uint32_t* panelSize, uint8_t greyInput, uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* PLVRASTER_H */
