// verify: checks that stub libraries and the shared image they describe
// agree: every absolute symbol of the stubs must have the same address in
// the image.
#include "common/utils.h"
#include "verify/aout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace slotkit {

// Shared by both branches of list_image, so that verify2.tmp has the same form whether nm or
// list_aout_symbols supplied the symbols.
static const char* const image_filter = " | grep -v \" A \" | grep -v \"__STV\" | sort > verify2.tmp";

// The image's symbols, sorted, without absolute ones and slotfix's aliases.
static void list_image(const char* image, FILE* img, const exec_header& h) {
    if (!is_aout(h)) {
        xsystem("nm --no-cplus %s%s", shq(image).c_str(), image_filter);
        return;
    }
    fflush(stdout);
    FILE* pipe = popen((std::string("cat") + image_filter).c_str(), "w");
    if (!pipe) error("Can't perform verification (%s)", strerror(errno));
    bool ok = list_aout_symbols(img, h, pipe);
    // pclose waits for the pipeline, so verify2.tmp is complete before main opens it. The status
    // is that of sort, the last command, so a grep that lets nothing through does not count as a
    // failure.
    int status = pclose(pipe);
    if (!ok) error("Can't perform verification (%s)", "unreadable symbol table");
    if (status != 0) error("error running '%s'\n", (std::string("cat") + image_filter).c_str());
}

// On failure the working files go; only verify.out is kept for the user.
static void remove_work_files() {
    unlink("verify.stub");
    unlink("verify2.tmp");
    unlink("verify.shimg");
}

// Gives the name from an nm line, "_foo" from "60000008 A _foo", or an empty string when there are
// fewer than three fields.
static std::string third_field(const char* line) {
    char a[16], b[16], name[4096];
    if (sscanf(line, "%15s %15s %4095s", a, b, name) != 3) return "";
    return name;
}

}  // namespace slotkit

using namespace slotkit;

// Brings the stubs and the image into two listings of the same form and order, lets diff compare
// them and reads the verdict from verify.out. Differences are reported in the printed text; the
// exit status is 0 either way.
int main(int argc, char** argv) {
    program = argv[0];
    printf("verify v%s (experimental)\n", version_string);
    if (argc < 2) usage("-l sharableimage stublib1 stublib2....");
    opterr = 0;
    const char* image = nullptr;
    int c;
    while ((c = getopt(argc, argv, "l:j:")) != -1) {
        if (c == 'l') image = optarg;
        else error("invalid option '-%c'", c == '?' ? optopt : c);
    }
    if (!image) error("no sharable library specified");
    if (optind >= argc) error("no stub libraries specified");
    setenv("LC_ALL", "C", 1);  // sort by byte, so addresses come in order

    FILE* img = fopen(image, "rb");
    if (!img) error("Unable to open %s\n", image);
    exec_header h{};
    // A file too short for a header counts as all zeros and so leaves through the stripped-image
    // exit below.
    if (fread(&h, sizeof h, 1, img) != 1) memset(&h, 0, sizeof h);
    printf("Used address range 0x%x-0x%x be aware ! must be unique !\n", h.a_entry,
           h.a_entry + h.a_text + h.a_data + h.a_bss);
    if (h.a_syms == 0) {
        printf("The sharable image has been stripped - it is no longer possible\n");
        printf("to verify the stubs and the image\n");
        fclose(img);
        exit(1);
    }

    on_error = remove_work_files;
    std::string stubs;
    for (int i = optind; i < argc; i++) {
        // nm's failure would be lost in the pipe
        if (access(argv[i], R_OK) != 0) error("Unable to open %s\n", argv[i]);
        stubs += " " + shq(argv[i]);
    }
    // Keeping " A " lines also drops the headings nm prints for archive members. uniq removes only
    // neighbouring duplicates, so it has to follow sort.
    xsystem("nm --no-cplus%s | grep -v \"__PLT\" | grep \" A \" |  sort | uniq > verify.stub",
            stubs.c_str());
    FILE* f = fopen("verify.stub", "r");
    if (!f) error("Can't open verify.stub (%s)", strerror(errno));
    // Ends up as the stub symbol with the highest address. The image listing stops after it, so
    // that later image symbols do not show up as differences. If there are no stub symbols it
    // stays empty, matches no name and the whole image is listed.
    std::string last;
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        std::string name = third_field(buf);
        if (!name.empty()) last = name;
    }
    fclose(f);

    list_image(image, img, h);
    fclose(img);
    FILE* in = fopen("verify2.tmp", "r");
    if (!in) error("Can't perform verification (%s)", strerror(errno));
    FILE* out = fopen("verify.shimg", "w");
    if (!out) error("Can't perform verification (%s)", strerror(errno));
    // Under QMAGIC a_text includes the 32-byte header, which lies before the entry point. With
    // entry 0x60000020 and text 0x1000 the text ends at 0x60001000.
    uint32_t text_end = h.a_entry + h.a_text - (aout_magic(h) == QMAGIC ? 32 : 0);
    bool past_slots = false;  // function bodies, named __LOCAL__, follow the slots
    while (fgets(buf, sizeof buf, in)) {
        unsigned value;
        char type;
        char name[4096];
        if (sscanf(buf, "%x %c %4095s", &value, &type, name) != 3) continue;
        size_t n = strlen(name);
        // Relies on the address order of verify2.tmp. With text_end 0x60001000, _foo at 60000008
        // is kept, _foo__LOCAL__ at 60000400 starts the skipping, _bar at 60000500 is dropped, and
        // data from 60001000 on is kept again. A skipped name does not reach the comparison with
        // last.
        if (value < text_end) {
            if (past_slots) continue;
            // The suffix has 9 characters; the length test keeps the pointer from going before the
            // start of a shorter name.
            if (n >= 9 && strcmp(name + n - 9, "__LOCAL__") == 0) {
                past_slots = true;
                continue;
            }
        } else {
            past_slots = false;
        }
        if (strcmp(name, "_GLOBAL_OFFSET_TABLE_") == 0) continue;
        // Written as type A whatever the image says, because the stub lines are all absolute and
        // diff compares whole lines.
        fprintf(out, "%8.8x A %s\n", value, name);
        if (name == last) break;
    }
    fclose(in);
    if (fclose(out) != 0) error("Can't perform verification (%s)", strerror(errno));
    unlink("verify2.tmp");

    // Starts verify.out afresh with one heading line; diff then appends to it.
    xsystem("echo diff verify.stub verify.shimg > verify.out");
    // diff says 1 when the files differ: that is a result, not a failure
    fflush(stdout);
    const char* diff = "diff verify.stub verify.shimg >> verify.out";
    int st = system(diff);
    // A status above 1 means that diff itself had trouble.
    if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) > 1) {
        perror("system");
        error("error running '%s'\n", diff);
    }
    unlink("verify.stub");
    unlink("verify.shimg");

    f = fopen("verify.out", "r");
    if (!f) error("Can't open verify.out (%s)", strerror(errno));
    bool differs = false;
    // The first fgets takes the heading, so a second line exists only if diff printed something.
    if (fgets(buf, sizeof buf, f) && fgets(buf, sizeof buf, f) && buf[0] && buf[0] != '\n')
        differs = true;
    fclose(f);
    if (differs) {
        printf("Caution: stub library and sharable libraries have differences\n");
        printf("See file verify.out for list of diffs\n");
    } else {
        printf("The stub library and the sharable libraries have identical symbols\n");
    }
    return 0;
}
