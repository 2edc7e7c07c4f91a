// The shared message texts and character tables.
#include "support/diag.h"

namespace zarn {

// Holds the constant strings, message formats and character tables that other code shares. The
// formats go to printf-style calls such as croak and warn, so the number, order and type of their
// conversions are a contract with each caller. The hexdigit table drives scan_hex, while fold
// drives ibcmp and is the one table here that can be written.
const char Yes[2] = "1";
const char No[1] = "";

const char warn_uninit[] = "Use of uninitialized value";
const char warn_nosemi[] = "Semicolon seems to be missing";
const char warn_reserved[] = "Unquoted string \"%s\" may clash with future reserved word";
const char warn_nl[] = "Unsuccessful %s on filename containing newline";
const char no_wrongref[] = "Can't use %s ref as %s ref";
// The precision cuts the quoted string to 32 bytes, so a long value cannot swamp the message.
const char no_symref[] = "Can't use string (\"%.32s\") as %s ref while \"strict refs\" in use";
const char no_usym[] = "Can't use an undefined value as %s reference";
const char no_aelem[] = "Modification of non-creatable array value attempted, subscript %d";
const char no_helem[] = "Modification of non-creatable hash value attempted, subscript \"%s\"";
const char no_modify[] = "Modification of a read-only value attempted";
const char no_mem[] = "Out of memory!\n";
// The second %s takes the reason that taint_proper appends, which begins with its own space.
const char no_security[] = "Insecure dependency in %s%s";
const char no_sock_func[] = "Unsupported socket function \"%s\" called";
const char no_dir_func[] = "Unsupported directory function \"%s\" called";
const char no_func[] = "The %s function is unimplemented";
const char no_myglob[] = "\"my\" variable %s can't be in a package";

// The order matters: scan_hex keeps the low four bits of a position. 'a' is at 10 and 'A' at 26,
// both giving 10, while 'x' at 32 gives 0. The 34th byte is the terminator strchr needs.
const char hexdigit[34] = "0123456789abcdef0123456789ABCDEFx";

// ASCII letters swap case; zarn_init_i18nl14n rebuilds it from the locale.
U8 fold[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
     64,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,  91,  92,  93,  94,  95,
     96,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};

} // namespace zarn
