// jump.params: the parameters a library was last built with, so that a
// change of address, table size or version is never made by accident.
#include "utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace slotkit {

// Compares the caller's values with those stored in jump.params, one Key=value line at a time,
// then rewrites the whole file from the caller's values. Each difference prints a warning and
// raises a count; a nonzero count without force ends the program before the file is touched. A
// file that can't be opened for reading counts as a first run, so nothing is compared. Lines with
// an unknown key are ignored and disappear at the rewrite, and a key missing from the file raises
// no warning. minor holds minor * 100 + patch.
void vfyparams(const char* dir, const char* name, unsigned text, unsigned data, unsigned jump,
               unsigned got, int major, int minor, int force) {
    std::string path = std::string(dir) + "jump.params";
    FILE* f = fopen(path.c_str(), "r");
    bool existed = f != nullptr;
    int changed = 0;
    if (f) {
        std::string line;
        int c;
        for (;;) {
            line.clear();
            while ((c = getc(f)) != EOF && c != '\n') line += (char)c;
            // A last line without a newline still has text here, so it is compared before the
            // check at the bottom of the loop ends the reading.
            if (line.empty() && c == EOF) break;
            const char* s = line.c_str();
            unsigned v = 0;
            if (strncmp(s, "Name=", 5) == 0) {
                if (strcmp(s + 5, name) != 0) {
                    printf("Warning: library name changed from %s to %s\n", s + 5, name);
                    changed++;
                }
            } else if (strncmp(s, "Text=0x", 7) == 0) {
                v = strtoul(s + 7, nullptr, 16);
                if (v != text) {
                    printf("Warning: library text offset has changed from 0x%8.8x to 0x%8.8x\n",
                           v, text);
                    changed++;
                }
            } else if (strncmp(s, "Data=0x", 7) == 0) {
                v = strtoul(s + 7, nullptr, 16);
                if (v != data) {
                    printf("Warning: library data offset has changed from 0x%8.8x to 0x%8.8x\n",
                           v, data);
                    changed++;
                }
            } else if (strncmp(s, "Jump=0x", 7) == 0) {
                v = strtoul(s + 7, nullptr, 16);
                if (v != jump) {
                    printf("Warning: library jumptable size has changed from 0x%8.8x to "
                           "0x%8.8x\n",
                           v, jump);
                    changed++;
                }
            } else if (strncmp(s, "GOT=0x", 6) == 0) {
                v = strtoul(s + 6, nullptr, 16);
                if (v != got) {
                    printf("Warning: library GOT size has changed from 0x%8.8x to 0x%8.8x\n", v,
                           got);
                    changed++;
                }
            } else if (strncmp(s, "Version=", 8) == 0) {
                int omajor = 0, ominor = 0, opatch = 0;
                sscanf(s + 8, "%d.%d.%d", &omajor, &ominor, &opatch);
                // The file keeps three numbers, the caller two: Version=4.5.26 gives 5 * 100 + 26
                // = 526, to be compared with minor.
                int ocombined = ominor * 100 + opatch;
                if (omajor != major || ocombined != minor) {
                    printf("Warning: library version number has changed from %d.%d to %d.%d\n",
                           omajor, ocombined, major, minor);
                    changed++;
                }
            }
            if (c == EOF) break;
        }
        fclose(f);
        // This must stay ahead of the fopen with "w", which truncates the file: a refused change
        // leaves the old parameters on disk for the next run.
        if (changed && !force) {
            printf("Use -f switch to force this program to record the new parameters\n");
            printf("as the correct ones.\n");
            exit(1);
        }
    }
    if (!existed || changed) printf("Recording new library parameters.\n");
    f = fopen(path.c_str(), "w");
    if (!f) error("Can't record new params in %s (%s)", path.c_str(), strerror(errno));
    fprintf(f, "Name=%s\n", name);
    fprintf(f, "Text=0x%8.8x\n", text);
    fprintf(f, "Data=0x%8.8x\n", data);
    fprintf(f, "Jump=0x%8.8x\n", jump);
    fprintf(f, "GOT=0x%8.8x\n", got);
    fprintf(f, "Version=%d.%d.%d\n", major, minor / 100, minor % 100);
    // Writes are buffered, so a full disk may show up only when fclose flushes them.
    if (fclose(f) != 0) error("Can't record new params in %s (%s)", path.c_str(), strerror(errno));
}

}  // namespace slotkit
