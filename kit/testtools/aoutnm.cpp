// aoutnm: lists the symbols of an a.out image as nm does, for the tests.
#include "verify/aout.h"

int main(int argc, char** argv) {
    using namespace slotkit;
    if (argc != 2) {
        fprintf(stderr, "usage: aoutnm image\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    exec_header h;
    if (!f || fread(&h, sizeof h, 1, f) != 1 || !is_aout(h)) {
        fprintf(stderr, "aoutnm: %s: not an a.out image\n", argv[1]);
        return 2;
    }
    bool ok = list_aout_symbols(f, h, stdout);
    fclose(f);
    return ok ? 0 : 2;
}
