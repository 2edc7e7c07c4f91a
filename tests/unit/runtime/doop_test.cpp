// The string engines: chomp under each $/ mode, chop, join, the bitwise
// string operators, vec assignment and transliteration.
#include <cstring>
#include <vector>

#include "string_fixture.h"

namespace zarn::test {

using ChompTest = StrTest;

TEST_F(ChompTest, EachRecordSeparatorMode)
{
    // The count is the number of bytes removed. An ordinary separator comes off once and only
    // whole: "a\n\n" keeps one newline, and "bc" is too short to end in "abc". An empty $/ strips
    // the whole run of trailing newlines, three from "para\n\n\n". An undefined $/ strips nothing.
    struct Case {
        const char* rs;      // null: $/ undefined
        const char* in;
        I32 count;
        const char* out;
    } cases[] = {
        {"\n", "text\n", 1, "text"},      {"\n", "text", 0, "text"},
        {"\n", "a\n\n", 1, "a\n"},        {"\n", "", 0, ""},
        {"", "para\n\n\n", 3, "para"},    {"", "para", 0, "para"},
        {"", "\n\n", 2, ""},              {"x", "abx", 1, "ab"},
        {"ab", "ab", 2, ""},              {"ab", "xxab", 2, "xx"},
        {"ab", "xxa", 0, "xxa"},          {"abc", "bc", 0, "bc"},
        {nullptr, "keep\n", 0, "keep\n"},
    };
    for (const Case& c : cases) {
        if (c.rs)
            sv_setpv(rs, c.rs);
        else
            sv_setsv(rs, &sv_undef);
        // A new scalar for every case, because do_chomp edits its argument in place.
        SV* sv = str(c.in);
        EXPECT_EQ(do_chomp(sv), c.count) << c.in;
        EXPECT_EQ(text(sv), c.out) << c.in;
    }
}

TEST_F(ChompTest, NumbersBecomeStringsAndLoseTheirNumericValue)
{
    // The separator is a digit, so chomping 123 has to work on its string form and leaves "12".
    sv_setpv(rs, "3");
    SV* sv = sv_2mortal(newSViv(123));
    EXPECT_EQ(do_chomp(sv), 1);
    EXPECT_EQ(text(sv), "12");
    EXPECT_FALSE(SvIOKp(sv));
    // The integer must be worked out again from "12"; a stale numeric flag would still give 123.
    EXPECT_EQ(SvIV(sv), 12);
}

TEST_F(ChompTest, ArraysSumTheirDefinedElements)
{
    AV* av = static_cast<AV*>(sv_2mortal(newAV()));
    av_push(av, newSVpv("a\n", 2));
    av_push(av, newSV(0));
    av_push(av, newSVpv("b\n", 2));
    // The undefined middle element adds nothing: 1 + 0 + 1 = 2.
    EXPECT_EQ(do_chomp(av), 2);
    EXPECT_EQ(text(*av_fetch(av, 2, 0)), "b");
}

TEST_F(ChompTest, ChopTakesTheLastCharacterOfEachValue)
{
    SV* targ = sv_newmortal();
    SV* sv = str("abc");
    do_chop(targ, sv);
    EXPECT_EQ(text(targ), "c");
    EXPECT_EQ(text(sv), "ab");
    SV* empty = str("");
    do_chop(targ, empty);
    // Chopping an empty string also overwrites the target, which held "c" from the call before.
    EXPECT_EQ(text(targ), "");
    HV* hv = static_cast<HV*>(sv_2mortal(newHV()));
    hv_store(hv, "k", 1, newSVpv("xy", 2), 0);
    // For a hash the values are chopped and the keys stay as they are, so "k" still finds its
    // entry.
    do_chop(targ, hv);
    EXPECT_EQ(text(*hv_fetch(hv, "k", 1, 0)), "x");
}

using JoinTest = StrTest;

TEST_F(JoinTest, SeparatorsGoBetweenValuesAndUndefIsEmpty)
{
    // do_join takes the slot before the first value and the slot of the last one, hence the unused
    // entry at index 0.
    SV* vals[] = {nullptr, str("a"), &sv_undef, str("c")};
    SV* targ = sv_newmortal();
    do_join(targ, str("-"), vals, vals + 3);
    EXPECT_EQ(text(targ), "a--c");
    // Equal pointers mean no values, and the target's old text is replaced by an empty string.
    do_join(targ, str("-"), vals, vals);
    EXPECT_EQ(text(targ), "");
}

TEST_F(JoinTest, TheTargetMayBeTheSeparatorOrAValue)
{
    SV* t = str("+");
    SV* vals[] = {nullptr, str("a"), t, str("b")};
    // t is target, separator and middle value at once. The result is a, +, +, +, b, so its old
    // text must still be readable after the target has begun to change.
    do_join(t, t, vals, vals + 3);
    EXPECT_EQ(text(t), "a+++b");
}

using VopTest = StrTest;

TEST_F(VopTest, ShorterOperandDecidesAndTheLongerTailIsKept)
{
    // "or" and "xor" keep the tail of the longer operand, while "and" stops at the shorter. "AB"
    // xor "  x" gives 0x41 ^ 0x20 = 0x61, 'a', then 'b', then the leftover 'x'.
    struct Case {
        I32 type;
        const char* l;
        const char* r;
        // A std::string, because equal operands under xor give three NUL bytes that a C string
        // could not show.
        std::string out;
    } cases[] = {
        {OP_bit_or, "ab", "abcd", "abcd"},
        {OP_bit_and, "ab", "abcd", "ab"},
        {OP_bit_xor, "AB", "  x", std::string("ab") + "x"},
        {OP_bit_and, "", "xyz", ""},
        {OP_bit_or, "abcdefghijklmnopqrstuvwxyz", "                          ",
         "abcdefghijklmnopqrstuvwxyz"},
        {OP_bit_xor, "abc", "abc", std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        SV* targ = sv_newmortal();
        do_vop(c.type, targ, str(c.l), str(c.r));
        EXPECT_EQ(text(targ), c.out) << c.l << " / " << c.r;
    }
}

TEST_F(VopTest, TheTargetMayBeAnOperand)
{
    SV* a = str("ab");
    // The target is also the left operand and has to grow from two bytes to four while being read.
    do_vop(OP_bit_or, a, a, str("  cd"));
    EXPECT_EQ(text(a), "abcd");
}

using VecTest = StrTest;

// A vec lvalue for target at bit offset / width, holding value.
static SV* vec_lvalue(SV* target, I32 bitoff, I32 bits, NV value)
{
    SV* lv = sv_newmortal();
    // The upgrade comes first because the LvTARG fields live in the larger body. The target's
    // reference count is not raised here, so the target has to outlive the lvalue's use.
    sv_upgrade(lv, SVt_PVLV);
    LvTARG(lv) = target;
    LvTARGOFF(lv) = bitoff;
    LvTARGLEN(lv) = bits;
    sv_setnv(lv, value);
    return lv;
}

TEST_F(VecTest, StoresGrowTheStringWithZeroBytes)
{
    SV* s = str("");
    // Bit offset 12 falls in byte 1, and a 4-bit field there fills the high half: 15 becomes 0xf0.
    // Byte 0 is padding.
    do_vecset(vec_lvalue(s, 3 * 4, 4, 15));   // vec($s, 3, 4) = 15
    ASSERT_EQ(SvCUR(s), 2u);
    EXPECT_EQ(static_cast<unsigned char>(SvPVX(s)[0]), 0);
    EXPECT_EQ(static_cast<unsigned char>(SvPVX(s)[1]), 0xf0);

    SV* w = str("");
    // Bit 32 is byte 4, so four zero bytes come first; the value is stored with its high byte
    // first.
    do_vecset(vec_lvalue(w, 32, 32, 0x41424344));
    EXPECT_EQ(text(w), std::string(4, '\0') + "ABCD");
    do_vecset(vec_lvalue(w, 16, 16, 0x4546));
    EXPECT_EQ(text(w), std::string(2, '\0') + "EFABCD");
    do_vecset(vec_lvalue(w, 0, 8, 0x147));   // the low byte only
    // The explicit length keeps the NUL at index 1 from ending the expected text.
    EXPECT_EQ(text(w), std::string("G\0EFABCD", 8));
    // Bit 1 counts from the low end and weighs 2. 0x47 has it set already, so the byte stays 0x47
    // and its other bits must survive.
    do_vecset(vec_lvalue(w, 1, 1, 1));
    EXPECT_EQ(static_cast<unsigned char>(SvPVX(w)[0]), 0x47 | 2);
}

TEST_F(VecTest, NothingAddressableChangesNothing)
{
    SV* s = str("ab");
    // A negative offset, a zero width and an unsupported width must each leave the string and its
    // length alone.
    do_vecset(vec_lvalue(s, -8, 8, 1));
    do_vecset(vec_lvalue(s, 0, 0, 1));
    do_vecset(vec_lvalue(s, 0, 2000000000, 1));   // no giant string for a width nothing stores
    EXPECT_EQ(text(s), "ab");
}

using TransTest = StrTest;

// Runs do_trans with a table mapping from[i] to to[i] (-1 left alone,
// -2 deleted for the bytes named in del) and the given modifier bits.
static I32 trans(SV* sv, const char* from, const char* to, const char* del, U8 flags)
{
    std::vector<I16> tbl(256, -1);
    // The loop ends with from, so to must be at least as long.
    for (size_t i = 0; from[i]; ++i)
        tbl[static_cast<unsigned char>(from[i])] = static_cast<unsigned char>(to[i]);
    // Runs after the mapping, so a byte named in both from and del is deleted.
    for (size_t i = 0; del[i]; ++i)
        tbl[static_cast<unsigned char>(del[i])] = -2;
    PVOP pv{};
    pv.op_type = OP_trans;
    pv.op_private = flags;
    pv.op_pv = reinterpret_cast<char*>(tbl.data());
    OP* saved = op;
    // do_trans finds its table and modifiers through the global op. The table is a local vector,
    // so the old op is put back before returning.
    op = &pv;
    I32 n = do_trans(sv);
    op = saved;
    return n;
}

TEST_F(TransTest, CountsAndModifiers)
{
    SV* s = str("hello");
    EXPECT_EQ(trans(s, "lo", "LO", "", 0), 3);
    EXPECT_EQ(text(s), "heLLO");

    SV* d = str("a-b-c");
    // Deleted bytes are counted as well, here the two dashes.
    EXPECT_EQ(trans(d, "", "", "-", OPPRIV_TRANS_DELETE), 2);
    EXPECT_EQ(text(d), "abc");

    SV* q = str("aabbxaa");
    // Both letters map to 'z', and a run of equal results shrinks to one: "aabb" gives "z", then
    // "x", then "z". The count is the six bytes translated, not the three left.
    EXPECT_EQ(trans(q, "ab", "zz", "", OPPRIV_TRANS_SQUEEZE), 6);
    EXPECT_EQ(text(q), "zxz");
}

TEST_F(TransTest, EmptyValuesAreLeftAloneAndConstantsRefused)
{
    SV* u = sv_newmortal();
    EXPECT_EQ(trans(u, "a", "b", "", 0), 0);
    EXPECT_FALSE(SvOK(u)) << "an undefined value stays undefined";
    SV* n = sv_2mortal(newSViv(12));
    EXPECT_EQ(trans(n, "1", "9", "", 0), 1);
    EXPECT_EQ(text(n), "92");
    // Were the integer flag still set, the scalar would go on reading as 12.
    EXPECT_FALSE(SvIOK(n));
}

} // namespace zarn::test
