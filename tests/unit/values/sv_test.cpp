// Heads, bodies, upgrading, counts, mortals and assignment.
#include <cstring>
#include <vector>

#include "fixture.h"
#include "values/av.h"
#include "values/hv.h"
#include "values/mg.h"

namespace zarn::test {

using SvTest = ValueTest;

// Without room there is a head and no body. A request for 10 gives a string body with space for
// the closing NUL too, hence at least 11.
TEST_F(SvTest, NewSvWithAndWithoutRoom)
{
    SV* a = newSV(0);
    EXPECT_EQ(SvTYPE(a), SVt_NULL);
    EXPECT_EQ(a->sv_body, nullptr);
    EXPECT_EQ(SvREFCNT(a), 1u);
    EXPECT_FALSE(SvOK(a));
    SV* b = newSV(10);
    EXPECT_EQ(SvTYPE(b), SVt_PV);
    EXPECT_GE(SvLEN(b), 11u);
    EXPECT_EQ(SvCUR(b), 0u);
    sv_free(a);
    sv_free(b);
}

// An upgrade goes to a type that can hold both the old value and the requested form, so the type
// reached may be wider than the one asked for. A number sent to PVIV becomes PVNV, because PVIV
// alone would lose the 2.5.
TEST_F(SvTest, UpgradeKeepsValues)
{
    SV* i = newSViv(7);
    sv_upgrade(i, SVt_NV);
    EXPECT_EQ(SvTYPE(i), SVt_PVNV) << "an integer upgraded to a number keeps its integer";
    EXPECT_EQ(SvIVX(i), 7);
    EXPECT_TRUE(SvIOK(i));
    sv_free(i);

    SV* s = newSVpv("str", 0);
    sv_upgrade(s, SVt_IV);
    EXPECT_EQ(SvTYPE(s), SVt_PVIV);
    EXPECT_EQ(test::text(s), "str");
    sv_upgrade(s, SVt_PVMG);
    EXPECT_EQ(test::text(s), "str");
    EXPECT_EQ(SvMAGIC(s), nullptr);
    EXPECT_EQ(SvSTASH(s), nullptr);
    sv_free(s);

    SV* n = newSVnv(2.5);
    sv_upgrade(n, SVt_PVIV);
    EXPECT_EQ(SvTYPE(n), SVt_PVNV);
    EXPECT_EQ(SvNVX(n), 2.5);
    sv_free(n);
}

TEST_F(SvTest, EveryTypeCanBeBuiltAndFreed)
{
    for (U32 t = SVt_IV; t <= SVt_PVIO; t++) {
        if (t == SVt_PVAV || t == SVt_PVHV)
            continue;   // built by newAV/newHV
        SV* sv = newSV(0);
        sv_upgrade(sv, t);
        EXPECT_EQ(SvTYPE(sv), t);
        // A new handle body does not start all zero: its page length is already 60.
        if (t == SVt_PVIO) {
            EXPECT_EQ(IoPAGE_LEN(static_cast<IO*>(sv)), 60);
        }
        sv_free(sv);
    }
    SV* av = reinterpret_cast<SV*>(newAV());
    sv_free(av);
}

// Arrays and globs cannot become another kind of container, and a PVMG body cannot go back to
// undefined. A plain integer asked for the same target does not croak but widens to PVIV.
TEST_F(SvTest, UpgradeFailures)
{
    EXPECT_CROAK(sv_upgrade(sv_2mortal(reinterpret_cast<SV*>(newAV())), SVt_PVHV), "Can't upgrade that kind of scalar.\n");
    EXPECT_CROAK(
        {
            SV* g = sv_newmortal();
            sv_upgrade(g, SVt_PVGV);
            sv_upgrade(g, SVt_PVIO);
        },
        "Can't upgrade that kind of scalar.\n");
    EXPECT_CROAK(
        {
            SV* sv = sv_2mortal(newSVpv("x", 0));
            sv_upgrade(sv, SVt_PVMG);
            sv_upgrade(sv, SVt_NULL);
        },
        "Can't upgrade to undef.\n");
    SV* intact = sv_2mortal(newSVpv("kept", 0));
    sv_upgrade(intact, SVt_PVMG);
    EXPECT_CROAK(sv_upgrade(intact, SVt_NULL), "Can't upgrade to undef.\n");
    EXPECT_EQ(test::text(intact), "kept") << "a refused upgrade leaves the value alone";
    SV* iv = sv_2mortal(newSViv(1));
    sv_upgrade(iv, SVt_NULL);
    EXPECT_EQ(SvTYPE(iv), SVt_PVIV) << "an integer widens any lower target to PVIV";
}

// The free list works as a stack: b is freed last and so is handed out first.
TEST_F(SvTest, ArenaHeadsAreReusedLastFreedFirst)
{
    SV* a = newSV(0);
    SV* b = newSV(0);
    sv_free(a);
    sv_free(b);
    EXPECT_EQ(newSV(0), b);
    EXPECT_EQ(newSV(0), a);
    sv_free(a);
    sv_free(b);
}

TEST_F(SvTest, AnArenaHoldsEightyThreeHeads)
{
    std::vector<SV*> held;
    // A chunk that a growing container gave back becomes an arena of its
    // own size first: use it up too, so that the next arena is a new one.
    while (sv_root || nice_chunk)
        held.push_back(newSV(0));
    // The free list and any spare chunk are empty here, so the next newSV has to build an arena.
    SV* arena_before = sv_arenaroot;
    held.push_back(newSV(0));
    ASSERT_NE(sv_arenaroot, arena_before) << "a new arena when the free list is empty";
    // Starts at 1 because the allocation that created the arena already took its first head.
    int from_new = 1;
    while (sv_root) {
        held.push_back(newSV(0));
        from_new++;
    }
    EXPECT_EQ(from_new, 83);
    // The arena has 84 slots. Slot 0 describes the arena and keeps the slot count in its reference
    // count field, which leaves 83 for values.
    EXPECT_EQ(sv_arenaroot->sv_refcount, 84u);
    I32 count = sv_count;
    for (SV* sv : held)
        sv_free(sv);
    EXPECT_EQ(sv_count, count - I32(held.size()));
}

TEST_F(SvTest, ADonatedChunkBecomesTheNextArena)
{
    // The free list is emptied first, because a donated chunk is not turned into an arena while
    // free heads remain.
    std::vector<SV*> held;
    while (sv_root)
        held.push_back(newSV(0));
    // Ten slots give nine usable heads after the one that describes the arena.
    constexpr U32 size = 10 * sizeof(SV);
    nice_chunk = static_cast<char*>(safemalloc(size));
    nice_chunk_size = size;
    // Remembered here because newSV clears nice_chunk when it takes the chunk over. The memory
    // belongs to the arena list from then on, so the test does not free it.
    char* chunk = nice_chunk;
    SV* sv = newSV(0);
    EXPECT_EQ(nice_chunk, nullptr) << "the chunk is used up";
    EXPECT_EQ(reinterpret_cast<char*>(sv_arenaroot), chunk);
    EXPECT_EQ(sv, reinterpret_cast<SV*>(chunk) + 1) << "head 0 describes the arena";
    EXPECT_EQ(sv_arenaroot->sv_refcount, 10u);
    held.push_back(sv);
    for (SV* h : held)
        sv_free(h);
}

// Runs in a child process because sv_free_arenas takes away the heads of all values. The block is
// static, so passing it to the allocator would be an error, and the FAKE flag is what prevents
// that. The first head handed out is block[1], since slot 0 describes the arena.
TEST_F(SvTest, FreeArenasKeepsMemoryItDoesNotOwn)
{
    // A FAKE arena (here static memory) must survive sv_free_arenas.
    EXPECT_EXIT(
        {
            static SV block[8];
            sv_add_arena(reinterpret_cast<char*>(block), sizeof block, SVF_FAKE);
            SV* sv = newSV(0);
            bool from_block = sv == &block[1];
            sv_free(sv);
            sv_free_arenas();
            std::fprintf(stderr, "from block %d, lists empty %d\n", from_block,
                         sv_arenaroot == nullptr && sv_root == nullptr);
            std::_Exit(0);   // every value is gone: no leak check of this child
        },
        testing::ExitedWithCode(0), "^from block 1, lists empty 1\n$");
}

TEST_F(SvTest, TheFinalSweepDoesNotReportZeroCounts)
{
    SV* sv = newSViv(1);
    sv_free(sv);
    // The head is already free, and a second release would normally print a warning. This flag,
    // set during the final sweep, silences it.
    sv->sv_flags |= SVF_BREAK;
    testing::internal::CaptureStderr();
    sv_free(sv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sv->sv_flags &= ~SVF_BREAK;
    // Takes the head off the free list again, which also shows that the second release did not
    // damage the list.
    EXPECT_EQ(newSV(0), sv);
    sv_free(sv);
}

TEST_F(SvTest, IntegerAndNumberBodiesAreCells)
{
    // Cells come from block lists: no allocation of their own, and the
    // shared accessors reach them.
    SV* i = newSViv(-5);
    SV* n = newSVnv(0.25);
    EXPECT_EQ(SvTYPE(i), SVt_IV);
    EXPECT_EQ(SvTYPE(n), SVt_NV);
    // xiv_root is the first free integer cell. Freeing an integer puts its cell in front, so the
    // root must change.
    void* cell = xiv_root;
    sv_free(i);
    EXPECT_NE(xiv_root, cell) << "the freed cell is the first of its list";
    SV* again = newSViv(9);
    EXPECT_EQ(SvIVX(again), 9);
    EXPECT_EQ(SvNVX(n), 0.25);
    sv_free(again);
    sv_free(n);
}

// The constants survive a release with type and value intact. An ordinary value freed twice gives
// a warning and is not freed again.
TEST_F(SvTest, FreeingTwiceWarnsAndConstantsAreNeverFreed)
{
    sv_free(&sv_undef);
    sv_free(&sv_yes);
    sv_free(&sv_no);
    EXPECT_EQ(SvTYPE(&sv_yes), SVt_PVNV);
    EXPECT_EQ(test::text(&sv_yes), "1");
    EXPECT_EQ(SvIV(&sv_yes), 1);
    EXPECT_EQ(test::text(&sv_no), "");
    EXPECT_EQ(SvNV(&sv_no), 0.0);

    SV* sv = newSViv(1);
    sv_free(sv);
    testing::internal::CaptureStderr();
    // The count is already 0, so this release only warns. The newSV below must still get this same
    // head.
    sv_free(sv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Attempt to free unreferenced scalar.\n");
    SV* again = newSV(0);   // take the head back off the free list
    EXPECT_EQ(again, sv);
    sv_free(again);
}

// Three mortals are made: an undefined one, an integer and a copy. The count must rise by 3 and
// fall back once the temporaries are freed.
TEST_F(SvTest, MortalsGoAtFreeTmps)
{
    I32 count = sv_count;
    SV* m = sv_newmortal();
    EXPECT_TRUE(SvTEMP(m));
    sv_2mortal(newSViv(3));
    sv_mortalcopy(m);
    EXPECT_EQ(sv_count, count + 3);
    FREE_TEMPS();
    EXPECT_EQ(sv_count, count);
    EXPECT_EQ(SvTYPE(m), SVt_FREE);
}

// An ordinary read-only value may be set while curcop points at the compiler's own position. The
// built-in constants refuse even then.
TEST_F(SvTest, ReadOnlyValues)
{
    EXPECT_CROAK(sv_setiv(&sv_undef, 1), "Modification of a read-only value attempted.\n");
    EXPECT_CROAK(sv_setpv(&sv_yes, "x"), "Modification of a read-only value attempted.\n");
    EXPECT_CROAK(sv_2mortal(&sv_no), "Modification of a read-only value attempted.\n");
    EXPECT_CROAK(sv_inc(&sv_yes), "Modification of a read-only value attempted.\n");
    EXPECT_CROAK(
        {
            curcop = &compiling;
            sv_setiv(&sv_yes, 2);
        },
        "Modification of a read-only value attempted.\n");
    SV* sv = sv_2mortal(newSViv(1));
    SvFLAGS_on(sv, SVF_READONLY);
    curcop = &compiling;
    sv_setiv(sv, 2);   // the compiler may still set its constants
    EXPECT_EQ(SvIVX(sv), 2);
    SvFLAGS_off(sv, SVF_READONLY);
}

TEST_F(SvTest, AssignmentCopiesEachForm)
{
    SV* dst = sv_newmortal();
    sv_setsv(dst, sv_2mortal(newSViv(42)));
    EXPECT_EQ(SvTYPE(dst), SVt_IV);
    EXPECT_EQ(SvIV(dst), 42);
    sv_setsv(dst, sv_2mortal(newSVnv(1.5)));
    // The old integer must lose its flag, or a later read could return 42 instead of 1.5.
    EXPECT_TRUE(SvNOK(dst) && !SvIOK(dst));
    EXPECT_EQ(SvNVX(dst), 1.5);
    SV* s = newSVpv("text", 0);
    sv_setsv(dst, s);
    EXPECT_EQ(test::text(dst), "text");
    // Separate buffers matter because both values live on and each frees its own.
    EXPECT_NE(SvPVX(dst), SvPVX(s)) << "a non-temporary is copied";
    EXPECT_EQ(test::text(s), "text");
    sv_setsv(dst, nullptr);
    EXPECT_FALSE(SvOK(dst));
    sv_setsv(dst, s);
    // Source and target are the same value, so clearing the target first would destroy the text.
    sv_setsv(dst, dst);
    EXPECT_EQ(test::text(dst), "text");
    sv_free(s);
}

// A temporary that nobody else holds is about to vanish, so its buffer can be handed over without
// copying. The temporary's pointer must become null, or the buffer would be freed twice.
TEST_F(SvTest, AssignmentStealsATemporarysBuffer)
{
    SV* dst = newSV(0);
    SV* tmp = sv_2mortal(newSVpv("stolen", 0));
    char* buffer = SvPVX(tmp);
    sv_setsv(dst, tmp);
    EXPECT_EQ(SvPVX(dst), buffer);
    EXPECT_EQ(test::text(dst), "stolen");
    EXPECT_FALSE(SvOK(tmp)) << "the temporary is left undefined";
    EXPECT_EQ(SvPVX(tmp), nullptr);
    EXPECT_FALSE(SvTEMP(tmp));
    EXPECT_FALSE(SvTEMP(dst));

    // newSVsv copies even from a temporary.
    SV* tmp2 = sv_2mortal(newSVpv("kept", 0));
    SV* copy = newSVsv(tmp2);
    EXPECT_EQ(test::text(tmp2), "kept");
    EXPECT_TRUE(SvTEMP(tmp2));
    EXPECT_EQ(test::text(copy), "kept");

    // A temporary someone else also holds is copied, not stolen.
    SV* shared = sv_2mortal(newSVpv("shared", 0));
    // Raises the count to 2, so the buffer may not be taken although the value is still marked
    // temporary. The sv_free below returns this extra count.
    sv_newref(shared);
    sv_setsv(dst, shared);
    EXPECT_EQ(test::text(shared), "shared");
    sv_free(shared);
    sv_free(copy);
    sv_free(dst);
}

// The target's count goes from 1 to 2 with newRV and to 3 with the copied reference. Overwriting
// dst brings it back to 2 and freeing ref to 1, so the last sv_free really ends it.
TEST_F(SvTest, AssignmentOfReferences)
{
    SV* target = newSViv(5);
    SV* ref = newRV(target);
    EXPECT_EQ(SvREFCNT(target), 2u);
    SV* dst = newSVpv("was a string", 0);
    sv_setsv(dst, ref);
    EXPECT_TRUE(SvROK(dst));
    EXPECT_EQ(SvRV(dst), target);
    EXPECT_EQ(SvREFCNT(target), 3u);
    sv_setiv(dst, 1);   // dropping the reference gives its count back
    EXPECT_FALSE(SvROK(dst));
    EXPECT_EQ(SvREFCNT(target), 2u);
    sv_free(dst);
    sv_free(ref);
    EXPECT_EQ(SvREFCNT(target), 1u);
    sv_free(target);
}

// Arrays and hashes cannot be assigned as plain values. The croak names the kind of the source.
TEST_F(SvTest, BizarreCopyOfAnAggregate)
{
    op = nullptr;
    EXPECT_CROAK(sv_setsv(sv_newmortal(), sv_2mortal(reinterpret_cast<SV*>(newAV()))), "Bizarre copy of ARRAY.\n");
    EXPECT_CROAK(sv_setsv(sv_newmortal(), sv_2mortal(reinterpret_cast<SV*>(newHV()))), "Bizarre copy of HASH.\n");
}

TEST_F(SvTest, CoercingAnAggregate)
{
    op = nullptr;
    EXPECT_CROAK(sv_setiv(sv_2mortal(reinterpret_cast<SV*>(newAV())), 1), "Can't coerce ARRAY to integer.\n");
    EXPECT_CROAK(sv_setnv(sv_2mortal(reinterpret_cast<SV*>(newHV())), 1), "Can't coerce HASH to number.\n");
    EXPECT_CROAK(sv_pvn_force(sv_2mortal(reinterpret_cast<SV*>(newAV())), nullptr), "Can't coerce ARRAY to string.\n");
}

// The new contents move into the old head, so everyone who holds sv sees them and its count stays
// 2. The head of nsv is freed by the call and must not be released again. The two frees at the end
// match the two counts.
TEST_F(SvTest, ReplaceKeepsIdentityAndCount)
{
    SV* sv = newSVpv("old", 0);
    sv_newref(sv);
    SV* nsv = newSVpv("new", 0);
    sv_replace(sv, nsv);
    EXPECT_EQ(test::text(sv), "new");
    EXPECT_EQ(SvREFCNT(sv), 2u);
    EXPECT_EQ(SvTYPE(nsv), SVt_FREE);
    sv_free(sv);
    sv_free(sv);
}

// Shared between the hooks and the test, which sets both to zero just before it starts counting.
static int get_calls;
static int set_calls;
static int magic_get(SV* sv, MAGIC*)
{
    get_calls++;
    sv_setiv(sv, 99);   // the hook may assign: the SV is not read-only or magical meanwhile
    return 0;
}
static int magic_set(SV*, MAGIC*)
{
    set_calls++;
    return 0;
}

TEST_F(SvTest, MagicHooksRunAndFlagsComeBack)
{
    MGVTBL vtbl = {magic_get, magic_set, nullptr, nullptr, nullptr};
    // The table is global, so the old entry is put back right after sv_magic. The hooks still run
    // later because the value keeps its own pointer to vtbl. As vtbl is a local, the magic must be
    // gone before this test returns.
    MGVTBL* saved = magic_vtbls[U8('~')];
    magic_vtbls[U8('~')] = &vtbl;
    SV* sv = newSViv(1);
    sv_magic(sv, nullptr, '~', "name", 4);
    magic_vtbls[U8('~')] = saved;
    EXPECT_EQ(SvTYPE(sv), SVt_PVMG);
    EXPECT_TRUE(SvGMAGICAL(sv) && SvSMAGICAL(sv));
    EXPECT_FALSE(SvIOK(sv)) << "public values off: every read goes through get";
    MAGIC* mg = mg_find(sv, '~');
    ASSERT_NE(mg, nullptr);
    EXPECT_STREQ(mg->mg_text, "name");
    get_calls = set_calls = 0;
    // The read runs the get hook once, which replaces the 1 with 99. Afterwards the integer is
    // marked only by its private flag, so the next read has to go through the hook again.
    EXPECT_EQ(sv_2iv(sv), 99);
    EXPECT_EQ(get_calls, 1);
    EXPECT_TRUE(SvGMAGICAL(sv)) << "the magic flags are restored";
    EXPECT_FALSE(SvIOK(sv));
    EXPECT_TRUE(SvIOKp(sv));
    mg_set(sv);
    EXPECT_EQ(set_calls, 1);
    // With the magic gone no hook needs to run, so the private integer flag becomes public again.
    sv_unmagic(sv, '~');
    EXPECT_FALSE(SvMAGICAL(sv));
    EXPECT_TRUE(SvIOK(sv)) << "public values come back from the private ones";
    EXPECT_EQ(mg_find(sv, '~'), nullptr);
    sv_free(sv);
}

TEST_F(SvTest, UnknownMagicType)
{
    EXPECT_CROAK(sv_magic(sv_newmortal(), nullptr, 'Z', nullptr, 0),
                 "Don't know how to handle magic of type 'Z'.\n");
}

// Value a starts at count 1, rises to 3 through ra and the copy held by b, and falls to 1 when ra
// and its owner let go. The same holds for b, so each is kept alive by the other alone. A child
// process is used because the sweep frees all values, and the anchored pattern makes any extra
// warning on stderr a failure.
TEST_F(SvTest, CleanAllFreesCyclesQuietly)
{
    // Two values referring to each other, their owners gone: only the final
    // sweep frees them, and it does so without a warning.
    EXPECT_EXIT(
        {
            SV* a = newSV(0);
            SV* b = newSV(0);
            SV* ra = newRV(a);
            SV* rb = newRV(b);
            sv_setsv(a, rb);
            sv_setsv(b, ra);
            sv_free(ra);
            sv_free(rb);
            sv_free(a);
            sv_free(b);
            bool alive = SvTYPE(a) != SVt_FREE && SvTYPE(b) != SVt_FREE;
            sv_clean_all();
            std::fprintf(stderr, "alive before: %d, freed after: %d\n", alive,
                         SvTYPE(a) == SVt_FREE && SvTYPE(b) == SVt_FREE);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^alive before: 1, freed after: 1\n$");
}

} // namespace zarn::test
