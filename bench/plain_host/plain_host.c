/* The reference workload: a plain C host of the library, printing full
 * colour cards the way the README's host example does (PLVRasterize1 with
 * the resin panel and whitening, then PLVRasterize2 with an overlay) and
 * releasing its five panels after every card. It reports what such a host
 * pays per card: the time of the calls and the minor page faults, that is
 * fresh pages the system had to clear and map for the process.
 *
 *   plvraster_plain_host [--cards N] [--warmup N] [--card id|id-photo|dark]
 *                        [--threads N] DATA_DIR
 *
 * DATA_DIR holds color.lut, black.lut and default.params (the repository's
 * data/). Without --card every card kind runs in turn. With --threads N,
 * N threads print the cards at once through the one engine of the
 * library, each its share, and the wall time per card is reported: what a
 * threaded host gets from the exports (--threads 1 is the same loop on one
 * thread, for the ratio). The exit status is
 * 0 when every call succeeded, 1 otherwise, so the same program serves as
 * a host for memory checkers (--cards 1 --warmup 0).
 */
#include <PLVRaster.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "cards.h"

#define CARD_W 1024
#define CARD_H 640

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static long minorFaults(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

static double peakMiB(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_maxrss / 1024.0; /* kilobytes on Linux */
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* One card as a host prints it; the panels go back at once. */
static int printCard(uint8_t* image, const uint8_t* overlay) {
    uint8_t *yellow = NULL, *black = NULL, *magenta = NULL, *cyan = NULL, *varnish = NULL;
    uint32_t panelSize = 0, spanFirst = 0, spanLast = 0;
    uint8_t noSeparation = 0;
    float yOffset = 0.0f;
    int ok = PLVRasterize1(image, &yOffset, &yellow, &black, &panelSize, 0, &noSeparation, 1, 0, 0, 0, 1024,
                           &spanFirst, &spanLast);
    if (ok) ok = PLVRasterize2(image, overlay, &yOffset, &magenta, &cyan, &varnish, &panelSize, PLV_CHANNEL_O);
    PLVFreeMemory(yellow);
    PLVFreeMemory(black);
    PLVFreeMemory(magenta);
    PLVFreeMemory(cyan);
    PLVFreeMemory(varnish);
    return ok && panelSize == PLVRASTER_PANEL_BYTES;
}

static int runCard(int kind, int cards, int warmup, uint8_t* card, uint8_t* image, const uint8_t* overlay) {
    double* times = malloc(sizeof(double) * (size_t)(cards > 0 ? cards : 1));
    long faults = 0;
    int i, failed = 0;
    if (times == NULL) return 1;
    plvbench_card(kind, card);
    for (i = 0; i < warmup + cards; ++i) {
        double start;
        long faultsBefore;
        /* The first call whitens the card; every card starts afresh. */
        memcpy(image, card, (size_t)CARD_W * CARD_H * 3);
        faultsBefore = minorFaults();
        start = nowMs();
        if (!printCard(image, overlay)) failed = 1;
        if (i >= warmup) {
            times[i - warmup] = nowMs() - start;
            faults += minorFaults() - faultsBefore;
        }
    }
    if (cards > 0) {
        qsort(times, (size_t)cards, sizeof(double), compareDoubles);
        printf("%-9s %6d %10.3f %10.3f %10.3f %12.1f %9.1f\n", plvbench_card_name(kind), cards, times[cards / 2],
               times[0], times[cards - 1], (double)faults / cards, peakMiB());
    }
    free(times);
    if (failed) fprintf(stderr, "plvraster_plain_host: a call failed on the %s card\n", plvbench_card_name(kind));
    return failed;
}

static int usage(const char* program) {
    fprintf(stderr, "usage: %s [--cards N] [--warmup N] [--card id|id-photo|dark] [--threads N] DATA_DIR\n",
            program);
    return 2;
}

/* One thread of a threaded host: its own image, its share of the cards. */
struct Worker {
    pthread_t thread;
    const uint8_t* card;
    const uint8_t* overlay;
    int cards;
    int failed;
};

static void* workerRun(void* arg) {
    struct Worker* w = arg;
    uint8_t* image = malloc((size_t)CARD_W * CARD_H * 3);
    int i;
    if (image == NULL) {
        w->failed = 1;
        return NULL;
    }
    for (i = 0; i < w->cards; ++i) {
        memcpy(image, w->card, (size_t)CARD_W * CARD_H * 3);
        if (!printCard(image, w->overlay)) w->failed = 1;
    }
    free(image);
    return NULL;
}

static int runThreaded(int kind, int cards, int threads, uint8_t* card, const uint8_t* overlay) {
    struct Worker* workers = calloc((size_t)threads, sizeof *workers);
    double start, wall;
    int t, failed = 0;
    if (workers == NULL) return 1;
    plvbench_card(kind, card);
    start = nowMs();
    for (t = 0; t < threads; ++t) {
        workers[t].card = card;
        workers[t].overlay = overlay;
        workers[t].cards = cards / threads + (t < cards % threads);
        if (pthread_create(&workers[t].thread, NULL, workerRun, &workers[t]) != 0) workers[t].cards = -1;
    }
    for (t = 0; t < threads; ++t) {
        if (workers[t].cards < 0) {
            failed = 1;
            continue;
        }
        pthread_join(workers[t].thread, NULL);
        failed |= workers[t].failed;
    }
    wall = nowMs() - start;
    printf("%-9s %6d %8d %16.3f\n", plvbench_card_name(kind), cards, threads, wall / cards);
    free(workers);
    if (failed) fprintf(stderr, "plvraster_plain_host: a call failed on the %s card\n", plvbench_card_name(kind));
    return failed;
}

int main(int argc, char** argv) {
    int cards = 200, warmup = 20, only = -1, threads = 0, kind, status = 0, i;
    const char* dataDir = NULL;
    char color[4096], black[4096], params[4096];
    uint8_t *card, *image, *overlay;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--cards") == 0 && i + 1 < argc) {
            cards = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) {
            warmup = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--card") == 0 && i + 1 < argc) {
            const char* name = argv[++i];
            for (only = PLVBENCH_CARD_KINDS - 1; only >= 0; --only)
                if (strcmp(plvbench_card_name(only), name) == 0) break;
            if (only < 0) {
                fprintf(stderr, "plvraster_plain_host: no card named %s\n", name);
                return 2;
            }
        } else if (argv[i][0] != '-' && dataDir == NULL) {
            dataDir = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (dataDir == NULL || cards < 0 || warmup < 0 || threads < 0) {
        return usage(argv[0]);
    }
    snprintf(color, sizeof color, "%s/color.lut", dataDir);
    snprintf(black, sizeof black, "%s/black.lut", dataDir);
    snprintf(params, sizeof params, "%s/default.params", dataDir);
    if (!PLVSetLUTSFilePaths(color, black) || !PLVReadProcessParams(params)) {
        fprintf(stderr, "plvraster_plain_host: cannot read the settings in %s\n", dataDir);
        return 1;
    }

    card = malloc((size_t)CARD_W * CARD_H * 3);
    image = malloc((size_t)CARD_W * CARD_H * 3);
    overlay = calloc((size_t)CARD_W * CARD_H, 1); /* overlay everywhere */
    if (card == NULL || image == NULL || overlay == NULL) return 1;
    if (threads > 0) {
        printf("%-9s %6s %8s %16s\n", "card", "cards", "threads", "wall_ms/card");
        for (kind = 0; kind < PLVBENCH_CARD_KINDS; ++kind)
            if (only < 0 || only == kind) status |= runThreaded(kind, cards, threads, card, overlay);
    } else {
        if (cards > 0)
            printf("%-9s %6s %10s %10s %10s %12s %9s\n", "card", "cards", "median_ms", "min_ms", "max_ms",
                   "faults/card", "peak_MiB");
        for (kind = 0; kind < PLVBENCH_CARD_KINDS; ++kind)
            if (only < 0 || only == kind) status |= runCard(kind, cards, warmup, card, image, overlay);
    }
    free(card);
    free(image);
    free(overlay);
    return status;
}
