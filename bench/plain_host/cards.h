/* The cards of the plain host: the synthetic cards of the test suite,
 * drawn by their C++ code and handed over as bytes. */
#ifndef PLVRASTER_BENCH_PLAIN_HOST_CARDS_H
#define PLVRASTER_BENCH_PLAIN_HOST_CARDS_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLVBENCH_ID_CARD,       /* name, number and a bar code on a pale ground */
    PLVBENCH_ID_PHOTO_CARD, /* the same with a portrait */
    PLVBENCH_DARK_CARD,     /* a photograph-like card, dark almost everywhere */
    PLVBENCH_CARD_KINDS
};

/* A short name for the command line and the table ("id", "id-photo", "dark"). */
const char* plvbench_card_name(int kind);

/* Draws card `kind` into rgb: 1024 x 640 pixels, R G B. */
void plvbench_card(int kind, unsigned char* rgb);

#ifdef __cplusplus
}
#endif

#endif
