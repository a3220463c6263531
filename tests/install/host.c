/* A tiny host of the installed library: it loads nothing by hand, links
 * against the library, writes a process parameter file, reads it back and
 * uses a buffer the library hands out. Exit status 0 when all went well. */
#include <PLVRaster.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "plv_host: %s failed\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    char path[4096];
    const uint8_t bits[1] = {0xA5};
    uint8_t* bytes = NULL;
    uint32_t size = 0;
    FILE* file;
    int lines = 0;
    int c;

    if (argc != 2 || strlen(argv[1]) > sizeof path - 32) {
        fprintf(stderr, "usage: plv_host DIRECTORY\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s/host.params", argv[1]);

    check(PLVSetUserScaleBias(3, 1.5, 0.0) == 1, "PLVSetUserScaleBias(3)");
    check(PLVSetUserScaleBias(17, 1.5, 0.0) == 0, "PLVSetUserScaleBias(17) refusal");
    check(PLVResetAllUserScalesBiases() == 1, "PLVResetAllUserScalesBiases");
    check(PLVWriteProcessParams(path) == 1, "PLVWriteProcessParams");
    check(PLVReadProcessParams(path) == 1, "PLVReadProcessParams");

    file = fopen(path, "r");
    check(file != NULL, "opening the written file");
    if (file != NULL) {
        while ((c = fgetc(file)) != EOF)
            if (c == '\n') ++lines;
        fclose(file);
    }
    check(lines == 194, "the file's 194 lines");

    check(PLVConvert1BPPTo1Byte(bits, 1, &bytes, &size, 1) == 1, "PLVConvert1BPPTo1Byte");
    check(bytes != NULL && size == 8 && bytes[0] == 255 && bytes[1] == 0, "the expanded bytes");
    check(PLVFreeMemory(bytes) == 1, "PLVFreeMemory");
    check(PLVFreeMemory(NULL) == 0, "PLVFreeMemory(NULL)");

    if (failures != 0) return 1;
    printf("plv_host: the installed library works (%d lines written and read)\n", lines);
    return 0;
}
