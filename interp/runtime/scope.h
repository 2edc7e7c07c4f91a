// Dynamic scoping: typed save-stack entries undone by leave_scope (the
// temporaries released at statement boundaries are in values/tmps.h).
#pragma once

#include "runtime/stack.h"
#include "values/tmps.h"

namespace zarn {

// Save-stack entry kinds; the code sits on top of the entry's words.
enum : I32 {
    SAVE_KIND_ITEM = 0,
    SAVE_KIND_SCALAR = 1,
    SAVE_KIND_ARRAY = 2,
    SAVE_KIND_HASH = 3,
    SAVE_KIND_INT = 4,
    SAVE_KIND_LONG = 5,
    SAVE_KIND_I32 = 6,
    SAVE_KIND_IV = 7,
    SAVE_KIND_SV_POINTER = 8,
    SAVE_KIND_AV_POINTER = 9,
    SAVE_KIND_HV_POINTER = 10,
    SAVE_KIND_CHAR_POINTER = 11,
    SAVE_KIND_NOGV = 12,
    SAVE_KIND_SVREF = 13,
    SAVE_KIND_GLOB_BODY = 14,
    SAVE_KIND_FREESV = 15,
    SAVE_KIND_FREEOP = 16,
    SAVE_KIND_FREEPV = 17,
    SAVE_KIND_CLEARSV = 18,
    SAVE_KIND_DELETE = 19,
    SAVE_KIND_DESTRUCTOR = 20,
    SAVE_KIND_MATCH_STATE = 21,
    SAVE_KIND_CALL_FRAME = 22,
    SAVE_KIND_TIED_ELEMENT = 23,
    SAVE_KIND_LAST = SAVE_KIND_TIED_ELEMENT,
};

// The save_* functions are declared with the stacks (zarn/api_scope.def).
// SAVE_KIND_MATCH_STATE entries are pushed word by word by the matcher.

// The entry of a sub call's scope: one save entry brings back both the
// caller's pad and its temporaries floor when the scope is left; the
// temporaries made from now on belong to the call.
[[gnu::always_inline]] inline void MARK_CALL_FRAME()
{
    SSCHECK(3);
    ANY* entry = savestack + savestack_ix;
    entry[0].any_word = tmps_floor;
    entry[1].any_ptr = curpad;
    entry[2].any_i32 = SAVE_KIND_CALL_FRAME;
    savestack_ix += 3;
    tmps_floor = tmps_ix;
}

// A lexical's save entry on a save stack whose room (2) the caller checked:
// with no growth call in line, its usual path needs no frame.
[[gnu::always_inline]] inline void save_clearsv_in_room(SV** slot)
{
    ANY* entry = savestack + savestack_ix;
    entry[0].any_word = slot - curpad;
    entry[1].any_i32 = SAVE_KIND_CLEARSV;
    savestack_ix += 2;
}

// save_clearsv in line, for the operators that bring in a lexical at
// every run of their statement (a `my` in a sub's body at every call).
[[gnu::always_inline]] inline void SAVE_CLEARSV(SV** slot)
{
    SSCHECK(2);
    save_clearsv_in_room(slot);
}

// Undoes one lexical's save entry (SAVE_KIND_CLEARSV).
void clear_lexical(intptr_t offset);

// The usual lexical leaving scope: a plain scalar only its pad holds, whose
// clearing is dropping its value flags.
inline bool plain_lexical(const SV* sv)
{
    constexpr U32 special = SVF_READONLY | SVF_REF | SVF_OFFSET;
    return sv->sv_refcount == 1 && !(sv->sv_flags & special) && SvTYPE(sv) != SVt_NULL &&
           SvTYPE(sv) <= SVt_PVNV;
}

// CLOSE_SCOPE for a sub's return: the entries every call makes (its
// lexicals and its frame) are undone here, from the first other kind on
// leave_scope takes over.
[[gnu::always_inline]] inline void CLOSE_CALL_SCOPE()
{
    I32 base = scopestack[--scopestack_ix];
    // The walk keeps the index in a register: the stores it makes cannot
    // move the save stack, the calls out of line read the index again.
    ANY* ss = savestack;
    I32 ix = savestack_ix;
    while (ix > base) {
        I32 kind = ss[ix - 1].any_i32;
        if (kind == SAVE_KIND_CLEARSV) {
            ix -= 2;
            intptr_t offset = ss[ix].any_word;
            SV* sv = curpad[offset];
            if (plain_lexical(sv)) {
                SvOK_off_flags(sv);
            } else {
                savestack_ix = ix;
                clear_lexical(offset);
                ss = savestack;
                ix = savestack_ix;
            }
        } else if (kind == SAVE_KIND_CALL_FRAME) {
            ix -= 3;
            curpad = static_cast<SV**>(ss[ix + 1].any_ptr);
            tmps_floor = static_cast<I32>(ss[ix].any_word);
        } else {
            savestack_ix = ix;
            leave_scope(base);
            return;
        }
    }
    savestack_ix = ix;
}

inline void UNWIND_SAVES(I32 i)
{
    if (i < savestack_ix)
        leave_scope(i);
}

} // namespace zarn
