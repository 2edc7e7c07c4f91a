// The opcode table: numbering, names, descriptions, argument words, check
// routines and the integer twins.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler/opcode.h"

namespace zarn {
namespace {

// Compares the parallel tables op_name, op_desc, opargs, check and ppaddr, which are indexed by
// opcode number, with literal expectations. Sample rows spread over the numbering reveal an
// inserted or dropped row, since the rows after it would shift; loops up to maxo cover the rules
// that hold for the whole table. The tests only read the tables, so they share no changing state
// and can run in any order. One rule ties numbering to behaviour: an op flagged as having an
// integer twin is followed directly by that twin.
TEST(OpcodeTable, HasAllRowsInOrder) {
    struct Row {
        int number;
        const char* name;
        const char* desc;
    } rows[] = {
        {0, "null", "null operation"},     {5, "const", "constant item"},
        {26, "readline", "<HANDLE>"},       {64, "concat", "concatenation"},
        {123, "rv2av", "array deref"},      {157, "and", "logical and"},
        {171, "nextstate", "next statement"}, {205, "prtf", "printf"},
        {232, "ftrread", "-R"},             {307, "entereval", "eval string"},
        {342, "syscall", "syscall"},
    };
    for (const Row& r : rows) {
        // Stops the test at once on failure, because the two lookups below would otherwise read
        // past the end of the tables.
        ASSERT_LT(r.number, maxo) << r.name;
        EXPECT_STREQ(op_name[r.number], r.name) << r.number;
        EXPECT_STREQ(op_desc[r.number], r.desc) << r.number;
    }
    // The enumerators are checked apart from the strings: row 5 could be named "const" while
    // OP_const had another value.
    EXPECT_EQ(OP_const, 5);
    EXPECT_EQ(OP_nextstate, 171);
    // Every row has a name of its own and a description.
    std::set<std::string> names;
    for (int t = 0; t < maxo; ++t) {
        // The null checks must come before the lines below, which dereference the description and
        // build a std::string from the name.
        ASSERT_NE(op_name[t], nullptr) << t;
        ASSERT_NE(op_desc[t], nullptr) << t;
        EXPECT_NE(op_desc[t][0], '\0') << op_name[t];
        // insert reports false when the name is already in the set, so a duplicate is reported at
        // its second row.
        EXPECT_TRUE(names.insert(op_name[t]).second) << "twice: " << op_name[t];
    }
}

TEST(OpcodeTable, ArgumentWordsEncodeFlagsAndOperands) {
    // Flags occupy the low bits. Operand kinds follow in steps of four bits from bit 8, so the
    // fourth operand of splice sits at 8 + 3 * 4 = 20. OPT is or-ed into the operand's own field.
    const U32 S = ARGKIND_SCALAR, L = ARGKIND_LIST, A = ARGKIND_ARRAY, F = ARGKIND_FILEHANDLE,
              R = ARGKIND_SCALARREF, OPT = ARGKIND_OPTIONAL;
    struct Row {
        int type;
        U32 word;
    } rows[] = {
        // add: fsTi, S S
        {OP_add, ARGFLAG_FOLDABLE | ARGFLAG_SCALAR_RESULT | ARGFLAG_NEEDS_TARGET |
                     ARGFLAG_INTEGER_TWIN | (S << 8) | (S << 12)},
        // modulo: fsTIi, S S
        {OP_modulo, ARGFLAG_FOLDABLE | ARGFLAG_SCALAR_RESULT | ARGFLAG_NEEDS_TARGET |
                        ARGFLAG_INTEGER_RESULT | ARGFLAG_INTEGER_TWIN | (S << 8) | (S << 12)},
        // substr: sT, S S S?
        {OP_substr, ARGFLAG_SCALAR_RESULT | ARGFLAG_NEEDS_TARGET | (S << 8) | (S << 12) |
                        ((S | OPT) << 16)},
        // splice: m, A S? S? L
        {OP_splice, ARGFLAG_NEEDS_MARK | (A << 8) | ((S | OPT) << 12) | ((S | OPT) << 16) |
                        (L << 20)},
        // read: msTI, F R S S?
        {OP_read, ARGFLAG_NEEDS_MARK | ARGFLAG_SCALAR_RESULT | ARGFLAG_NEEDS_TARGET |
                      ARGFLAG_INTEGER_RESULT | (F << 8) | (R << 12) | (S << 16) |
                      ((S | OPT) << 20)},
        // length: sTIu, S?
        {OP_length, ARGFLAG_SCALAR_RESULT | ARGFLAG_NEEDS_TARGET | ARGFLAG_INTEGER_RESULT |
                        ARGFLAG_DEFAULT_UNDERSCORE | ((S | OPT) << 8)},
        // die: msTId, L
        {OP_die, ARGFLAG_NEEDS_MARK | ARGFLAG_SCALAR_RESULT | ARGFLAG_NEEDS_TARGET |
                     ARGFLAG_INTEGER_RESULT | ARGFLAG_SIDE_EFFECTS | (L << 8)},
        {OP_null, 0},
        {OP_lslice, (ARGKIND_HASH << 8) | (L << 12) | (L << 16)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(opargs[r.type], r.word) << op_name[r.type];
    // The operand index counts from zero: 3 is the final L of splice, and 4 lies past its last
    // operand and reads as 0.
    EXPECT_EQ(opargs_operand(opargs[OP_splice], 3), L);
    EXPECT_EQ(opargs_operand(opargs[OP_splice], 4), 0u);
}

TEST(OpcodeTable, IntegerTwinsFollowTheirOps) {
    std::vector<std::string> twins;
    for (int t = 0; t < maxo; ++t) {
        if (!(opargs[t] & ARGFLAG_INTEGER_TWIN))
            continue;
        twins.push_back(op_name[t]);
        // The twin is looked up at t + 1, so a flag on the very last row must stop the test before
        // that read.
        ASSERT_LT(t + 1, maxo);
        EXPECT_EQ(std::string("i_") + op_name[t], op_name[t + 1]) << op_name[t];
    }
    const std::vector<std::string> expected = {
        "preinc", "predec", "postinc", "postdec", "multiply", "divide", "modulo", "add", "subtract",
        "lt",     "gt",     "le",      "ge",      "eq",       "ne",     "ncmp",   "negate",
    };
    // The loop skips ops without the flag, so it cannot notice one that lost it. Comparing the
    // full list catches both a missing and an extra flag.
    EXPECT_EQ(twins, expected);
    // The integer increments share their operators.
    EXPECT_EQ(ppaddr[OP_i_preinc], ppaddr[OP_preinc]);
    EXPECT_EQ(ppaddr[OP_i_postdec], ppaddr[OP_postdec]);
    EXPECT_NE(ppaddr[OP_i_add], ppaddr[OP_add]);
}

// The routine does not follow from the op's name: OP_exists goes to ck_delete, OP_getc to ck_eof
// and OP_pop to ck_shift. All routines share the type CHECKADDR, so a wrong table entry would
// still compile and only comparing the pointers reveals it.
TEST(OpcodeTable, CheckRoutines) {
    struct Row {
        int type;
        CHECKADDR ck;
    } rows[] = {
        {OP_null, ck_null},       {OP_const, ck_svconst}, {OP_concat, ck_concat},
        {OP_delete, ck_delete},   {OP_exists, ck_delete}, {OP_getc, ck_eof},
        {OP_entereval, ck_eval},  {OP_system, ck_exec},   {OP_fttty, ck_ftst},
        {OP_stat, ck_ftst},       {OP_glob, ck_glob},     {OP_mapstart, ck_grep},
        {OP_rindex, ck_index},    {OP_pos, ck_lfun},      {OP_i_postdec, ck_lfun},
        {OP_prtf, ck_listiob},    {OP_match, ck_match},   {OP_repeat, ck_repeat},
        {OP_require, ck_require}, {OP_defined, ck_rfun},  {OP_rv2cv, ck_rvconst},
        {OP_select, ck_select},   {OP_pop, ck_shift},     {OP_sort, ck_sort},
        {OP_chomp, ck_spair},     {OP_split, ck_split},   {OP_entersub, ck_subr},
        {OP_truncate, ck_trunc},  {OP_syscall, ck_fun},   {OP_srefgen, ck_null},
        {OP_length, ck_lengthconst}, {OP_formline, ck_formline},
    };
    for (const Row& r : rows)
        EXPECT_EQ(check[r.type], r.ck) << op_name[r.type];
}

} // namespace
} // namespace zarn
