// State shared by the two halves of slotfix: the reader and second pass
// (slotfix.cpp) and the instruction rewriter (fixassy.cpp).
#pragma once

#include "common/utils.h"

namespace slotkit {

// The input, one normalised statement a node, each ending in a newline.
struct line {
    line* next;
    char* text;
    bool added;  // made by the second pass; it does not walk over these
    bool gone;   // moved into a variable's file; dropped after the pass
};

// A label or .lcomm symbol of this file that is not global.
struct stsym {
    stsym* next;
    char* name;
    line* def;   // its defining line
    int flag;    // STSYM_LCOMM, STSYM_LOCAL
    char* alias; // global alias, made when a moved variable refers to it
};
enum { STSYM_LCOMM = 1, STSYM_LOCAL = 2 };

extern line* head;
extern line* fpnt;   // the line being rewritten
extern line* fprev;  // the one before it (null at the head)
extern stsym* shead;
extern gbl* funcs;
extern gbl* vars;
extern gbl* ignores;
extern gbl* imports;
extern int moved, moved2;

line* new_line(const char* text);
void insert_before(const char* text);  // before fpnt, or at the end when fpnt is null
line* insert_after(line* at, const char* text);
void replace_text(line* l, const char* text);
stsym* find_static(const char* name);
bool is_var(const char* name);  // in jump.vars or jump.import

void fixassy();

}  // namespace slotkit
