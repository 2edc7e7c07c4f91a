// Magic drivers, taint marks, and the warnings of copying and replacing.
#include "fixture.h"
#include "values/gv.h"
#include "values/mg.h"

namespace zarn::test {

using MiscTest = ValueTest;

// Exercises magic through small hook tables and through the built-in kinds, together with taint
// marks, reference counts, blessing and the closing of handles. VtblFor swaps one entry of
// magic_vtbls, sv_magic attaches a record of that letter, and mg_ calls or ordinary reads and
// copies then run the hooks. Storing into an SV with sv_setpv or sv_setiv does not run its set
// hook; the tests call mg_set for that. SVs that use a test's local table are destroyed before the
// table goes out of scope.
static int clears;
static int frees;
static U32 fixed_len(SV*, MAGIC*) { return 1234; }
static int count_clear(SV*, MAGIC*)
{
    clears++;
    return 0;
}
static int count_free(SV*, MAGIC*)
{
    frees++;
    return 0;
}
// Acts as a get hook: it writes the value into the SV itself, and the caller then reads that.
static int produce_text(SV* sv, MAGIC*)
{
    sv_setpv(sv, "from magic");
    return 0;
}

// Installs a hook table for one magic letter for the duration of a test.
struct VtblFor {
    U8 type;
    MGVTBL* saved;
    // Only the pointer is stored, so the table must outlive this object. The U8 cast keeps the
    // index from going negative where char is signed.
    VtblFor(char t, MGVTBL* vtbl) : type(U8(t)), saved(magic_vtbls[U8(t)]) { magic_vtbls[type] = vtbl; }
    ~VtblFor() { magic_vtbls[type] = saved; }
};

TEST_F(MiscTest, LengthClearAndFreeHooks)
{
    // The first slot is the get hook, the third the length, the fourth clear and the fifth free; a
    // null slot means there is no hook for that operation.
    MGVTBL vtbl = {nullptr, nullptr, fixed_len, count_clear, count_free};
    VtblFor use('~', &vtbl);
    SV* obj = newSViv(0);
    SV* sv = newSVpv("abc", 0);
    sv_magic(sv, obj, '~', nullptr, 0);
    EXPECT_EQ(SvREFCNT(obj), 2u) << "the record holds a count of its object";
    EXPECT_TRUE(SvRMAGICAL(sv)) << "a clear hook makes the SV other-magical";
    // The string "abc" has length 3, so 1234 can only come from the hook.
    EXPECT_EQ(mg_len(sv), 1234u);
    clears = frees = 0;
    mg_clear(sv);
    EXPECT_EQ(clears, 1);
    // Besides running the free hook, this drops the record's count on obj from 2 to 1, leaving the
    // test as its only owner.
    sv_free(sv);
    EXPECT_EQ(frees, 1) << "destroying the SV frees its magic";
    EXPECT_EQ(SvREFCNT(obj), 1u);
    sv_free(obj);
}

TEST_F(MiscTest, AssignmentRunsTheSourcesGetMagic)
{
    MGVTBL vtbl = {produce_text, nullptr, nullptr, nullptr, nullptr};
    VtblFor use('~', &vtbl);
    SV* src = sv_newmortal();
    sv_magic(src, nullptr, '~', nullptr, 0);
    SV* dst = sv_newmortal();
    sv_setsv(dst, src);
    EXPECT_EQ(text(dst), "from magic");
    EXPECT_FALSE(SvMAGICAL(dst)) << "the value is copied, not the magic";
    EXPECT_EQ(sv_len(src), 10u) << "without a length hook: the text's length";
    FREE_TEMPS();   // before the hook table goes
}

TEST_F(MiscTest, CopyGivesElementsTheLowerCaseType)
{
    MGVTBL none = {};
    VtblFor use('P', &none);
    SV* container = sv_newmortal();
    sv_magic(container, nullptr, 'P', nullptr, 0);
    sv_magic(container, nullptr, '~', nullptr, 0);
    SV* elem = sv_newmortal();
    // Only the 'P' record is carried over, as 'p' with the key as its text, and the result 1 is
    // the number copied. '~' has no lower case form and stays behind.
    EXPECT_EQ(mg_copy(container, elem, "key", 3), 1);
    MAGIC* mg = mg_find(elem, 'p');
    ASSERT_NE(mg, nullptr);
    EXPECT_STREQ(mg->mg_text, "key");
    EXPECT_EQ(mg_find(elem, '~'), nullptr);
    FREE_TEMPS();
}

TEST_F(MiscTest, TaintMarksAreMagic)
{
    // tainting turns the mechanism on, while tainted describes the current expression. A store
    // adds the 't' record only when both are set, as the clean value below shows with tainting
    // still on.
    tainting = true;
    tainted = true;
    SV* sv = sv_newmortal();
    sv_setpv(sv, "dirty");
    MAGIC* mg = mg_find(sv, 't');
    ASSERT_NE(mg, nullptr);
    EXPECT_EQ(mg->mg_textlen, 1);
    // A second store in a tainted expression must reuse the existing record; the loop below counts
    // the records to prove it.
    sv_setpv(sv, "again");
    int marks = 0;
    for (MAGIC* m = SvMAGIC(sv); m; m = m->mg_next)
        marks += m->mg_type == 't';
    EXPECT_EQ(marks, 1) << "one mark, however often";
    tainted = false;
    SV* clean = sv_newmortal();
    sv_setpv(clean, "clean");
    EXPECT_EQ(mg_find(clean, 't'), nullptr);
    tainting = false;
}

TEST_F(MiscTest, DupOfAFreedValueWarns)
{
    SV* sv = newSViv(1);
    sv_free(sv);
    testing::internal::CaptureStderr();
    // A freed SV's head is still marked SVt_FREE, which lets the copy refuse it with a null
    // result.
    EXPECT_EQ(newSVsv(sv), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "semi-panic: attempt to dup freed string.\n");
    EXPECT_EQ(newSVsv(nullptr), nullptr);
}

TEST_F(MiscTest, ReplaceWarnsAboutAMiscount)
{
    SV* sv = sv_2mortal(newSVpv("a", 0));
    SV* nsv = newSVpv("b", 0);
    // sv_replace expects a replacement with a single count. With 2 it warns but still moves the
    // value over.
    sv_newref(nsv);
    testing::internal::CaptureStderr();
    sv_replace(sv, nsv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reference miscount in sv_replace().\n");
    EXPECT_EQ(text(sv), "b");
}

TEST_F(MiscTest, ReplaceMovesTheMagicOver)
{
    SV* sv = newSVpv("a", 0);
    sv_magic(sv, nullptr, '~', "tag", 3);
    SV* nsv = newSVpv("b", 0);
    // The magic record stays with sv while the body changes under it. nsv is used up by the call,
    // so only sv is freed at the end.
    sv_replace(sv, nsv);
    MAGIC* mg = mg_find(sv, '~');
    ASSERT_NE(mg, nullptr);
    EXPECT_STREQ(mg->mg_text, "tag");
    EXPECT_EQ(text(sv), "b");
    sv_free(sv);
}

TEST_F(MiscTest, DroppingTheLastReferenceKeepsTheValueUntilFreeTmps)
{
    SV* target = newSVpv("alive", 0);
    SV* ref = newRV(target);
    sv_free(target);   // the reference is now the only owner
    // Overwriting the reference gives up the last count on target, but the release is put off
    // until FREE_TEMPS so that code still using the value can finish.
    sv_setiv(ref, 0);  // drops the reference
    EXPECT_EQ(SvTYPE(target), SVt_PV) << "still alive as a temporary";
    EXPECT_EQ(text(target), "alive");
    FREE_TEMPS();
    EXPECT_EQ(SvTYPE(target), SVt_FREE);
    sv_free(ref);
}

} // namespace zarn::test

#include <unistd.h>

namespace zarn::test {

TEST_F(MiscTest, DestroyingAHandleClosesItsStream)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    IO* io = reinterpret_cast<IO*>(newSV(0));
    sv_upgrade(io, SVt_PVIO);
    // Both slots share one stream, which now owns fds[1]; the test itself closes only fds[0].
    IoIFP(io) = IoOFP(io) = fdopen(fds[1], "w");
    IoTYPE(io) = '>';
    IoFMT_NAME(io) = savepv("FORMAT");
    fputs("last words", IoOFP(io));
    sv_free(io);
    char got[32] = {};
    ssize_t n = read(fds[0], got, sizeof got - 1);
    EXPECT_EQ(std::string(got, n > 0 ? size_t(n) : 0), "last words") << "flushed on close";
    // A read returns 0 only once no writer is left; with the writing end still open it would
    // block.
    EXPECT_EQ(read(fds[0], got, sizeof got), 0) << "and the writing end is closed";
    close(fds[0]);
}

} // namespace zarn::test

#include "values/av.h"

namespace zarn::test {

// An lvalue proxy of type t for target, with its magic.
static SV* proxy(SV* target, char type, I32 offset, I32 length)
{
    // The upgrade has to come first, because the Lv fields belong to the SVt_PVLV body.
    SV* lv = sv_newmortal();
    sv_upgrade(lv, SVt_PVLV);
    LvTARG(lv) = target;
    LvTARGOFF(lv) = offset;
    LvTARGLEN(lv) = length;
    LvTYPE(lv) = type;
    sv_magic(lv, nullptr, type, nullptr, 0);
    return lv;
}

TEST_F(MiscTest, SubstrProxyWritesIntoItsTarget)
{
    SV* target = sv_2mortal(newSVpv("abcdef", 0));
    SV* lv = proxy(target, 'x', 1, 2);
    sv_setpv(lv, "XYZ");
    // Until this call only the proxy's own string has changed. The set hook then replaces 2
    // characters at offset 1, "bc", with "XYZ".
    mg_set(lv);
    EXPECT_EQ(text(target), "aXYZdef");
}

TEST_F(MiscTest, PosProxyClampsAndCounts)
{
    SV* target = sv_2mortal(newSVpv("abc", 0));
    SV* lv = proxy(target, '.', 0, 0);
    struct Case {
        // The target has 3 characters. Negative positions count from the end, so -1 becomes 2, and
        // -10 would be -7 and is raised to 0; 10 is cut to 3.
        IV set;
        IV got;
    } cases[] = {{-1, 2}, {10, 3}, {1, 1}, {-10, 0}};
    for (const Case& c : cases) {
        sv_setiv(lv, c.set);
        mg_set(lv);
        EXPECT_EQ(SvIV(lv), c.got) << "pos = " << c.set;
    }
    SvOK_off(lv);
    mg_set(lv);
    EXPECT_FALSE(SvOK(lv)) << "pos = undef clears it";
    // The position is kept in the target's 'g' record, where -1 stands for no position.
    EXPECT_EQ(mg_find(target, 'g')->mg_textlen, -1);
    sv_setpv(target, "again");
    sv_setiv(lv, 2);
    mg_set(lv);
    mg_set(target);   // assigning to the matched scalar forgets the position
    // The proxy still holds the 2 set earlier, so it must be refreshed from the target before it
    // can show that the position is gone.
    mg_get(lv);
    EXPECT_FALSE(SvOK(lv));
}

TEST_F(MiscTest, ArrayLengthScalar)
{
    AV* av = reinterpret_cast<AV*>(sv_2mortal(reinterpret_cast<SV*>(newAV())));
    av_push(av, newSViv(1));
    av_push(av, newSViv(2));
    SV* len = sv_newmortal();
    sv_magic(len, av, '#', nullptr, 0);
    // The value is the highest index, not the count: two elements give 1, and setting 4 below
    // makes room for five.
    EXPECT_EQ(SvIV(len), 1);
    sv_setiv(len, 4);
    mg_set(len);
    EXPECT_EQ(av_len(av), 4) << "$#a = 4 extends the array";
    EXPECT_EQ(SvIV(len), 4);
}

TEST_F(MiscTest, ReadingATaintedValueTaintsTheExpression)
{
    tainting = true;
    tainted = true;
    SV* sv = sv_newmortal();
    sv_setpv(sv, "from outside");
    // Cleared so that the flag checked below can only have been raised by reading sv.
    tainted = false;
    EXPECT_EQ(text(sv), "from outside");
    EXPECT_TRUE(tainted) << "the get hook marks the current expression";
    tainted = false;
    SV* clean = sv_2mortal(newSVpv("clean", 0));
    EXPECT_EQ(text(clean), "clean");
    EXPECT_FALSE(tainted);
    tainting = false;
}

TEST_F(MiscTest, BlessCountsObjectsAndItsClass)
{
    HV* one = gv_stashpv("One", 1);
    HV* two = gv_stashpv("Two", 1);
    // The stashes already have counts of their own, so the checks compare against these starting
    // values.
    U32 refs_one = SvREFCNT(one), refs_two = SvREFCNT(two);
    I32 objects = sv_objcount;
    SV* target = newSViv(1);
    SV* ref = newRV(target);
    // This leaves ref as the only owner, so freeing ref later destroys the object and releases its
    // class.
    sv_free(target);
    EXPECT_EQ(sv_bless(ref, one), ref);
    EXPECT_TRUE(SvOBJECT(target));
    EXPECT_EQ(SvTYPE(target), SVt_PVMG);
    EXPECT_EQ(sv_objcount, objects + 1);
    EXPECT_EQ(SvREFCNT(one), refs_one + 1);
    // Searching only at position 0 makes this a prefix test, as the address after 0x differs from
    // run to run.
    EXPECT_EQ(text(ref).rfind("One=SCALAR(0x", 0), 0u);
    EXPECT_STREQ(sv_reftype(target, 1), "One");
    sv_bless(ref, two);
    EXPECT_EQ(sv_objcount, objects + 1) << "reblessing is no new object";
    EXPECT_EQ(SvREFCNT(one), refs_one) << "the old class is released";
    EXPECT_EQ(SvREFCNT(two), refs_two + 1);
    sv_free(ref);
    EXPECT_EQ(sv_objcount, objects);
    EXPECT_EQ(SvREFCNT(two), refs_two);
    EXPECT_CROAK(sv_bless(sv_2mortal(newSViv(1)), one), "Can't bless non-reference value.\n");
}

} // namespace zarn::test
