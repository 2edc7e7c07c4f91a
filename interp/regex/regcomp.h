// The pattern engine: the compiled pattern record, the node program it
// carries, and the entry points of the compiler (regcomp.cpp), the matcher
// (regexec.cpp) and the substring searches (fbm.cpp).
//
// A program is a byte string: PROGRAM_MAGIC, then nodes.  Every node starts
// at an odd offset from the (even) program start, so its 16-bit fields fall
// on even offsets:
//     opcode (1 byte), next (signed 16, offset to the following node, 0 = none),
//     then the operand (counts, group number, literal run, class bitmap).
// A node without arguments is always followed by one fill byte, so its first
// operand node is at +4; a counted node's operand is at +8.
#pragma once

#include <cctype>
#include <cstring>

#include "state/state.h"
#include "support/types.h"
#include "values/regexp.h"

namespace zarn {

constexpr U8 ANCHOR_START = 1;     // only at the start of the text or of a line
constexpr U8 ANCHOR_SKIP_RUN = 2;  // leading x+: try only the first of each run
constexpr U8 ANCHOR_IMPLICIT = 4;  // the anchoring came from a leading .*

constexpr U8 PROGRAM_MAGIC = 156;
constexpr U8 NODE_FILL = 127;
constexpr U16 REPEAT_INFINITE = 32767;

// Node opcodes: name, kind (regkind), argument bytes (regarglen).
#define RX_NODES(X)                  \
    X(RN_FINISH, 0, 0)               \
    X(RN_LINE_START, 1, 0)           \
    X(RN_LINE_START_MULTI, 1, 0)     \
    X(RN_TEXT_START, 1, 0)           \
    X(RN_LINE_END, 4, 0)             \
    X(RN_LINE_END_MULTI, 4, 0)       \
    X(RN_TEXT_END, 4, 0)             \
    X(RN_DOT, 7, 0)                  \
    X(RN_DOT_ALL, 7, 0)              \
    X(RN_CLASS, 9, 0)                \
    X(RN_COUNT_SIMPLE, 10, 4)        \
    X(RN_COUNT_GROUP, 10, 4)         \
    X(RN_ALT, 12, 0)                 \
    X(RN_LOOP_BACK, 13, 0)           \
    X(RN_LITERAL, 14, 0)             \
    X(RN_EMPTY, 15, 0)               \
    X(RN_STAR_SIMPLE, 16, 0)         \
    X(RN_PLUS_SIMPLE, 17, 0)         \
    X(RN_WORD, 18, 0)                \
    X(RN_NOT_WORD, 19, 0)            \
    X(RN_WORD_EDGE, 20, 0)           \
    X(RN_NOT_WORD_EDGE, 21, 0)       \
    X(RN_SPACE, 22, 0)               \
    X(RN_NOT_SPACE, 23, 0)           \
    X(RN_DIGIT, 24, 0)               \
    X(RN_NOT_DIGIT, 25, 0)           \
    X(RN_BACKREF, 26, 2)             \
    X(RN_GROUP_OPEN, 27, 2)          \
    X(RN_GROUP_CLOSE, 28, 2)         \
    X(RN_LAZY, 29, 0)                \
    X(RN_LAST_POS, 1, 0)             \
    X(RN_AHEAD, 12, 0)               \
    X(RN_NOT_AHEAD, 12, 0)           \
    X(RN_RETURN, 0, 0)               \
    X(RN_COUNT_STEP, 34, 0)

enum : U8 {
#define RX_ENUM(name, kind, arg) name,
    RX_NODES(RX_ENUM)
#undef RX_ENUM
    RN_COUNT_OF_OPCODES
};

// Parse flags passed up by each parsing level.
constexpr I32 PF_HAS_WIDTH = 1;   // cannot match the empty string
constexpr I32 PF_SIMPLE = 2;      // matches exactly one character
constexpr I32 PF_STAR_START = 4;  // starts with a * loop
constexpr I32 PF_RETRY = 8;       // produced no node; parse the next atom

// ---- node access (p points at a node's opcode byte) ----
inline U8 OP_OF(const char* p) { return static_cast<U8>(*p); }
inline I16 NEXT_OF(const char* p)
{
    I16 v;
    std::memcpy(&v, p + 1, sizeof v);
    return v;
}
inline void NEXT_SET(char* p, I16 v) { std::memcpy(p + 1, &v, sizeof v); }
inline U16 ARG1(const char* p)
{
    U16 v;
    std::memcpy(&v, p + 3, sizeof v);
    return v;
}
inline U16 ARG2(const char* p)
{
    U16 v;
    std::memcpy(&v, p + 5, sizeof v);
    return v;
}
inline void ARG1_SET(char* p, U16 v) { std::memcpy(p + 3, &v, sizeof v); }
inline void ARG2_SET(char* p, U16 v) { std::memcpy(p + 5, &v, sizeof v); }
// First operand node of a node without arguments.
inline char* NEXTOPER(char* p) { return p + 4; }
// Operand bytes: literal length then characters, or the class bitmap.
inline char* OPERAND(char* p) { return p + 3; }
inline const char* OPERAND(const char* p) { return p + 3; }

// A set bit means the character is not in the class.
inline bool class_rejects(const char* bitmap, U8 c) { return bitmap[c >> 3] & (1 << (c & 7)); }

} // namespace zarn

#include "zarn/export_cxx.h"
namespace zarn {
#include "zarn/api_regex.def"
}
#include "zarn/export_end.h"

// How the operators call the engine:
//   pregcomp(text, text_end, pm)   compiles with pm->op_pmflags as the modifiers
//                                  and stores the final flags ((?imsx)) back.
//   pregexec(r, from, end, origin, min_end, studied, stable)
//       from      where matching may start; origin the whole subject's start
//                 (for the prematch and the byte before from);
//       min_end   1 refuses a match ending where it started (//g, s///g, split);
//       studied   the studied scalar holding the subject, or null;
//       stable    non-zero when the subject stays unchanged while the results
//                 are used: no copy is taken.
//   On success group_start/group_end [0..paren_count] (null = group not taken
//   part), last_group, subject_begin/subject_end (the copy or the caller's
//   text) are set.  The byte at end is never read.  Set `multiline` for the
//   m and s modifiers while matching.
namespace zarn {

// The compiler's core: takes the pattern text and a flag word (PATFLAG_*),
// which it updates with modifiers given inside the pattern.  pregcomp is the
// wrapper that reads and writes the match op's flags.
regexp* regcomp_flags(char* exp, char* xend, U16* flags);

// The work of the study operator on one scalar (false: empty string).
bool do_study(SV* sv);

// Word characters for \w and \b.
inline bool rx_isword(int c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

// Highest C-stack use the matcher and the compiler allow before they report
// "regexp recursion limit exceeded" (bytes): half the stack limit (4 MB of
// the usual 8 MB), at most 64 MB.  Simple loops never recurse per
// character; a counted group recurses once per pass, so 4 MB allow about
// 26,000 passes through a plain group and 13,000 through a group with
// alternatives.
size_t rx_stack_budget();

// The compiler and the matcher set rx_stack_floor (state/state.h).
[[noreturn]] void rx_deep();

// Arms the bound for one compile or match and restores the previous one on
// the way out.  A call nested in another (a signal hook that matches) keeps
// the outer, tighter floor.
struct RxStackArm {
    char* saved;
    RxStackArm() : saved(rx_stack_floor)
    {
        char* here = static_cast<char*>(__builtin_frame_address(0));
        char* floor = here - rx_stack_budget();
        rx_stack_floor = saved && saved > floor ? saved : floor;
    }
    ~RxStackArm() { rx_stack_floor = saved; }
    RxStackArm(const RxStackArm&) = delete;
    RxStackArm& operator=(const RxStackArm&) = delete;
};

inline void rx_check_stack()
{
    if (static_cast<char*>(__builtin_frame_address(0)) < rx_stack_floor)
        rx_deep();
}

// The global error of the engine: "/%.127s/: %s" with the pattern text.
[[noreturn]] void rx_fail(const char* msg);

} // namespace zarn
