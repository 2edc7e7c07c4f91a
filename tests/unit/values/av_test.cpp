// Arrays: growth, the shifted start, ownership modes and element operations.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace zarn;

namespace {

class Arrays : public ::testing::Test {
protected:
    void SetUp() override { test::make_world(); }
};

// Element i holds the integer i, so a test can read from a value where it started out. The array
// takes over the count of each pushed value, and the caller frees the array.
AV* filled(I32 n)
{
    AV* av = newAV();
    for (I32 i = 0; i < n; i++)
        av_push(av, newSViv(i));
    return av;
}

// A store past the end of an empty array allocates up to that index and no further: index 10 gives
// a maximum of 10. The ten skipped slots share the one sv_undef, which is why they are compared by
// address.
TEST_F(Arrays, StoreBeyondEmptyAllocatesExactlyAndFillsWithUndef)
{
    AV* av = newAV();
    ASSERT_NE(av_store(av, 10, newSViv(7)), nullptr);
    EXPECT_EQ(AvFILLp(av), 10);
    EXPECT_EQ(AvMAX(av), 10);
    for (I32 i = 0; i < 10; i++)
        EXPECT_EQ(AvARRAY(av)[i], &sv_undef) << i;
    EXPECT_EQ(SvIV(AvARRAY(av)[10]), 7);
    sv_free(av);
}

// A negative index has the length added to it. With three elements, -1 becomes 2 and -3 becomes 0,
// while -4 becomes -1 and is refused with null. In an empty array even -1 falls before the start.
TEST_F(Arrays, NegativeStoreCountsFromTheEnd)
{
    AV* empty = newAV();
    EXPECT_EQ(av_store(empty, -1, newSViv(1)), nullptr);   // the value is the caller's again
    EXPECT_EQ(AvFILLp(empty), -1);

    AV* av = filled(3);
    // The extra count keeps the old element alive after the store replaces it, so its count can be
    // seen to drop from 2 to 1.
    SV* old = sv_newref(AvARRAY(av)[2]);
    SV** slot = av_store(av, -1, newSViv(42));
    ASSERT_EQ(slot, &AvARRAY(av)[2]);
    EXPECT_EQ(SvIV(*slot), 42);
    EXPECT_EQ(SvREFCNT(old), 1u);   // the array released its count
    EXPECT_EQ(av_fetch(av, -4, 0), nullptr);
    EXPECT_EQ(SvIV(*av_fetch(av, -3, 0)), 0);
    sv_free(old);
    sv_free(av);
    sv_free(empty);
}

TEST_F(Arrays, GrowthFollowsTheSizeClasses)
{
    // {requested max} -> max granted: blocks of 2^k - 16 bytes in 4-byte words.
    struct Case { I32 request, granted; };
    // A maximum of 4 needs 5 words, or 20 bytes. That is over the 16 bytes of the smallest class,
    // so the next one is granted: 64 - 16 = 48 bytes, 12 words, maximum 11. Likewise 119 fits the
    // 496-byte class (maximum 123), but 124 does not.
    const Case cases[] = {{0, 3}, {3, 3}, {4, 11}, {11, 11}, {12, 27}, {119, 123}, {124, 251}, {1000, 1019}};
    for (const Case& c : cases)
        EXPECT_EQ(av_rounded_max(c.request), c.granted) << c.request;

    AV* av = newAV();
    av_extend(av, 99);
    EXPECT_EQ(AvMAX(av), 99);   // first block exact
    av_extend(av, 100);         // requests 100 + 99/5 = 119
    EXPECT_EQ(AvMAX(av), 123);
    // Nothing has been stored and the fill is still -1, so the loop runs to the allocated maximum
    // to reach the spare slots.
    for (I32 i = 0; i <= AvMAX(av); i++)
        ASSERT_EQ(AvARRAY(av)[i], &sv_undef) << i;   // owning: fresh slots hold undef
    sv_free(av);
}

// A first push asks for index 0 but gets room for indexes 0 to 4, unlike a first store or extend,
// which allocates exactly.
TEST_F(Arrays, SmallFirstBlockHasRoomForFive)
{
    AV* av = newAV();
    av_push(av, newSViv(1));
    EXPECT_EQ(AvMAX(av), 4);
    sv_free(av);
}

TEST_F(Arrays, ShiftIsConstantTimeAndUnshiftReusesTheRoom)
{
    AV* av = filled(1000);
    SV** alloc = AvALLOC(av);
    // Each shift gives the element's count to the caller, who must free it, and moves the array's
    // start up one slot within the same block.
    for (int i = 0; i < 100; i++) {
        SV* sv = av_shift(av);
        EXPECT_EQ(SvIV(sv), i);
        sv_free(sv);
    }
    EXPECT_EQ(AvALLOC(av), alloc);
    EXPECT_EQ(AvARRAY(av), alloc + 100);
    EXPECT_EQ(AvFILLp(av), 899);

    SV* first = AvARRAY(av)[0];
    // The start drops from slot 100 to slot 50 and the fill rises from 899 to 949. The element
    // that was first is now at index 50, and the 50 slots uncovered before it must read as undef.
    av_unshift(av, 50);
    EXPECT_EQ(AvALLOC(av), alloc);            // no reallocation
    EXPECT_EQ(AvARRAY(av), alloc + 50);       // nothing moved: the start came down
    EXPECT_EQ(AvARRAY(av)[50], first);
    EXPECT_EQ(AvFILLp(av), 949);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(AvARRAY(av)[i], &sv_undef);

    // The fill becomes 949 + 60 = 1009, and the former first element ends at 50 + 60 = 110.
    av_unshift(av, 60);   // 50 from the room, 10 by moving up
    EXPECT_EQ(AvARRAY(av), AvALLOC(av));
    EXPECT_EQ(AvFILLp(av), 1009);
    EXPECT_EQ(AvARRAY(av)[110], first);
    EXPECT_EQ(SvIV(AvARRAY(av)[1009]), 999);
    sv_free(av);
}

TEST_F(Arrays, GrowthFoldsTheShiftedRoomBack)
{
    AV* av = filled(100);
    // Pushing one at a time takes the maximum through 4, 11, 27, 59 and 123 by the growth rule
    // above.
    ASSERT_EQ(AvMAX(av), 123);
    for (int i = 0; i < 40; i++)
        sv_free(av_shift(av));
    SV** alloc = AvALLOC(av);
    // The maximum counts from the moved start, so 40 shifts lower it from 123 to 83.
    ASSERT_EQ(AvMAX(av), 83);
    av_extend(av, 84);   // the shifted room is enough: fold back, no new block
    EXPECT_EQ(AvALLOC(av), alloc);
    EXPECT_EQ(AvARRAY(av), alloc);
    EXPECT_EQ(AvMAX(av), 123);
    EXPECT_EQ(SvIV(AvARRAY(av)[0]), 40);
    EXPECT_EQ(SvIV(AvARRAY(av)[59]), 99);
    // The 60 remaining values moved down to slots 0 to 59. A pointer left behind higher up would
    // name an element a second time.
    for (I32 i = 60; i <= AvMAX(av); i++)
        ASSERT_EQ(AvARRAY(av)[i], &sv_undef) << i;

    // Ten more shifts leave the values 50 to 99, to be found at indexes 0 to 49 after the move.
    // Even folded back, the block reaches only 123, short of the 200 asked for.
    for (int i = 0; i < 10; i++)
        sv_free(av_shift(av));
    av_extend(av, 200);   // not enough room: fold, then a bigger block
    EXPECT_EQ(AvARRAY(av), AvALLOC(av));
    EXPECT_GE(AvMAX(av), 200);
    EXPECT_EQ(SvIV(AvARRAY(av)[0]), 50);
    EXPECT_EQ(SvIV(AvARRAY(av)[49]), 99);
    for (I32 i = 50; i <= AvMAX(av); i++)
        ASSERT_EQ(AvARRAY(av)[i], &sv_undef) << i;
    sv_free(av);
}

TEST_F(Arrays, PopAndShiftOfEmptyGiveUndef)
{
    AV* av = newAV();
    EXPECT_EQ(av_pop(av), &sv_undef);
    EXPECT_EQ(av_shift(av), &sv_undef);
    EXPECT_EQ(av_pop(nullptr), &sv_undef);
    sv_free(av);
}

TEST_F(Arrays, LvalueFetchCreatesTheElement)
{
    AV* av = newAV();
    av_store(av, 2, &sv_undef);
    EXPECT_EQ(av_fetch(av, 2, 0), nullptr);   // an undef slot reads as absent
    // A last argument of 1 asks for a slot to write to. The shared sv_undef is replaced by a fresh
    // value whose single count belongs to the array, and an index past the end extends the fill.
    SV** slot = av_fetch(av, 2, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(*slot, &sv_undef);
    EXPECT_EQ(SvREFCNT(*slot), 1u);
    EXPECT_EQ(av_fetch(av, 5, 0), nullptr);
    ASSERT_NE(av_fetch(av, 5, 1), nullptr);
    EXPECT_EQ(AvFILLp(av), 5);
    sv_free(av);
}

TEST_F(Arrays, ClearKeepsTheBlockUndefReleasesIt)
{
    AV* av = filled(20);
    // The shift moves the start off the block's first slot, so the clear has to bring it back as
    // well as release the elements.
    sv_free(av_shift(av));
    SV* held = sv_newref(AvARRAY(av)[3]);
    av_clear(av);
    EXPECT_EQ(AvFILLp(av), -1);
    EXPECT_NE(AvALLOC(av), nullptr);
    EXPECT_EQ(AvARRAY(av), AvALLOC(av));
    EXPECT_EQ(SvREFCNT(held), 1u);

    // An AvARYLEN value is attached so that av_undef has something to drop besides the elements
    // and the block.
    AvARYLEN(av) = newSViv(0);
    av_undef(av);
    EXPECT_EQ(AvALLOC(av), nullptr);
    EXPECT_EQ(AvARRAY(av), nullptr);
    EXPECT_EQ(AvMAX(av), -1);
    EXPECT_EQ(AvARYLEN(av), nullptr);
    sv_free(held);
    sv_free(av);
}

TEST_F(Arrays, ConvertibleArrayTakesOneCountOnFirstWrite)
{
    SV* args[3] = {newSViv(1), newSViv(2), newSViv(3)};
    AV* av = av_fake(3, args);
    EXPECT_EQ(AvFLAGS(av), AV_CAN_OWN);
    for (SV* sv : args)
        EXPECT_EQ(SvREFCNT(sv), 1u);
    // The first write turns borrowed elements into owned ones by adding a count to each. The
    // second write finds the array already owning, so the counts stay at 2 rather than reach 3.
    av_store(av, 3, newSViv(4));
    av_store(av, 4, newSViv(5));
    EXPECT_TRUE(AvREAL(av));
    for (SV* sv : args)
        EXPECT_EQ(SvREFCNT(sv), 2u);   // exactly one extra count each
    sv_free(av);
    for (SV* sv : args) {
        EXPECT_EQ(SvREFCNT(sv), 1u);
        sv_free(sv);
    }
}

// The array holds new values at new addresses, so the sources keep their own counts and are freed
// separately.
TEST_F(Arrays, MakeCopiesTheValues)
{
    SV* src[2] = {newSViv(5), newSVpv("x", 1)};
    AV* av = av_make(2, src);
    EXPECT_EQ(AvFILLp(av), 1);
    EXPECT_EQ(AvMAX(av), 1);
    EXPECT_NE(AvARRAY(av)[0], src[0]);
    EXPECT_EQ(SvIV(AvARRAY(av)[0]), 5);
    EXPECT_EQ(test::text(AvARRAY(av)[1]), "x");
    sv_free(av);
    sv_free(src[0]);
    sv_free(src[1]);
}

TEST_F(Arrays, FillShrinksAndGrows)
{
    AV* av = filled(10);
    SV* held = sv_newref(AvARRAY(av)[7]);
    // The argument is the new last index, not a length: 4 keeps five elements. Slot 7 is past the
    // fill but still inside the block, and must go back to undef once its element is released.
    av_fill(av, 4);
    EXPECT_EQ(AvFILLp(av), 4);
    EXPECT_EQ(SvREFCNT(held), 1u);
    EXPECT_EQ(AvARRAY(av)[7], &sv_undef);
    av_fill(av, 50);
    EXPECT_EQ(AvFILLp(av), 50);
    EXPECT_EQ(AvARRAY(av)[50], &sv_undef);
    // Anything below -1 is taken as -1, an empty array.
    av_fill(av, -7);
    EXPECT_EQ(AvFILLp(av), -1);
    sv_free(held);
    sv_free(av);
}

TEST_F(Arrays, LargeOldBlockIsDonatedAsNiceChunk)
{
    char* saved = nice_chunk;
    U32 saved_size = nice_chunk_size;
    // The global pair is saved and the pointer cleared, so that a chunk found afterwards must come
    // from this growth. Both are put back at the end.
    nice_chunk = nullptr;
    AV* av = newAV();
    av_extend(av, 99);
    SV** old = AvALLOC(av);
    av_extend(av, 100);
    EXPECT_EQ(nice_chunk, reinterpret_cast<char*>(old));
    EXPECT_EQ(nice_chunk_size, 100 * sizeof(SV*));
    // Hand it back to the allocator rather than to the arena code.
    safefree(nice_chunk);
    nice_chunk = saved;
    nice_chunk_size = saved_size;
    sv_free(av);
}

TEST_F(Arrays, TiedArrayHandsElementsToTheTie)
{
    AV* av = newAV();
    SV* tie = newSViv(0);
    test::tie_container(av, tie);
    ASSERT_TRUE(SvRMAGICAL(av));
    // The array itself is empty; the fetch makes a temporary whose 'p' magic carries the tie
    // object and, in mg_textlen, the index.
    SV** slot = av_fetch(av, 3, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(SvTEMP(*slot));
    MAGIC* mg = mg_find(*slot, 'p');
    ASSERT_NE(mg, nullptr);
    EXPECT_EQ(mg->mg_object, tie);
    EXPECT_EQ(mg->mg_textlen, 3);

    SV* val = newSViv(9);
    // The value only gains magic naming the tie and index 1. Null tells the caller that it still
    // owns the value, hence the sv_free below.
    EXPECT_EQ(av_store(av, 1, val), nullptr);   // the array keeps nothing itself
    EXPECT_EQ(AvFILLp(av), -1);
    ASSERT_NE(mg_find(val, 'p'), nullptr);
    EXPECT_EQ(mg_find(val, 'p')->mg_textlen, 1);
    // The fetched element goes first, ahead of the array and the tie that its magic names.
    FREE_TEMPS();
    sv_free(val);
    sv_free(av);
    sv_free(tie);
}

TEST(ArrayErrors, UnshiftOfANonOwningArrayCroaks)
{
    test::make_world();
    AV* av = newAV();
    // With no flags the array neither owns its elements nor may be converted to owning them, which
    // is the state av_unshift refuses. The croak ends a child process, so the array here is still
    // intact to be freed.
    AvFLAGS(av) = 0;
    EXPECT_EXIT(test::run_to_exit([&] { av_unshift(av, 1); }), test::exited_with_error, "^Can't unshift");
    EXPECT_EXIT(test::run_to_exit([] { av_fill(nullptr, 3); }), test::exited_with_error, "^panic: null array");
    sv_free(av);
}

} // namespace
