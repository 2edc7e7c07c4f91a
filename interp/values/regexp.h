// The compiled pattern as the values read it: the match variables ($1, $&,
// ...) take their text from the groups of the last match.  Compiled and run
// by the pattern engine (regex/regcomp.h).
#pragma once

#include "support/types.h"

namespace zarn {

// The compiled pattern.  The node program follows the fixed fields in the
// same allocation.
struct regexp {
    char** group_start;    // paren_count+1 entries; 0 is the whole match
    char** group_end;
    SV* start_string;      // literal every match begins with
    char* start_class;     // one-character node every match begins with
    SV* must_string;       // longest literal every match contains (Boyer-Moore)
    I32 must_offset;       // its fixed distance from the match start, or -1
    I32 min_length;        // lower bound of a match's length
    I32 pattern_text_len;
    U32 paren_count;
    U32 last_group;        // highest group closed by the last match
    char* pattern_text;    // owned copy of the source
    char* subject_copy;    // owned copy of the last subject, or null
    char* subject_begin;
    char* subject_end;
    I16 expensive;         // regnaughty reached 10
    U8 anchor_flags;       // ANCHOR_*
    U8 fold_case;
    alignas(8) char nodes[1];   // the program; the record is sized for it
};

} // namespace zarn
