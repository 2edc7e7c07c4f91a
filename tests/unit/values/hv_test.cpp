// Hashes: the hash function, bucket splitting, iteration with deletion.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "fixture.h"

using namespace zarn;

namespace {

// Calls the hash routines directly and then inspects HvMAX, HvFILL, HvARRAY and the entries to see
// what each call left behind. The fixture tests build a hash with newHV, fill it mostly through
// store, and release it with sv_free. A bucket index is the hash masked with HvMAX, so several
// tests pick one-letter keys whose character codes decide which chain they join. Each hv_iternext
// loop needs hv_iterinit before it, and an entry's key is copied out before that entry is deleted.
class Hashes : public ::testing::Test {
protected:
    void SetUp() override { test::make_world(); }
};

// Needs an allocated array: HvARRAY is indexed without a null check, so a hash that was never
// stored into must not be passed. HvMAX is the highest index rather than the count, hence the
// inclusive bound.
I32 count_nonempty_buckets(HV* hv)
{
    I32 n = 0;
    for (I32 i = 0; i <= HvMAX(hv); i++)
        n += HvARRAY(hv)[i] != nullptr;
    return n;
}

// The length is passed explicitly, so a key may contain NUL bytes. The hash takes over the single
// count from newSViv, which leaves callers nothing to release.
void store(HV* hv, const std::string& key, IV value)
{
    hv_store(hv, key.data(), static_cast<I32>(key.size()), newSViv(value), 0);
}

TEST(HashFunction, KnownValues)
{
    struct Case { std::string key; U32 hash; };
    // Each step is h = h * 33 + byte, starting from 0. "ab" gives 97 * 33 + 98 = 3299, and the NUL
    // in the last key still multiplies, giving 3201 * 33 + 98 = 105731.
    const Case cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 33 + 98},
        {"\xff", 0xffffffffu},             // bytes are signed chars
        {"\x80", static_cast<U32>(-128)},
        {std::string("a\0b", 3), (97u * 33 + 0) * 33 + 98},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hv_hash(c.key.data(), static_cast<I32>(c.key.size())), c.hash) << c.key;
    // Wraps in 32 bits.
    std::string longkey(40, 'z');
    // After five 'z' characters h is 149203682; the sixth step would reach 4923721628, which wraps
    // to 628754332. The unsigned type makes that wrap well defined.
    U32 h = 0;
    for (char ch : longkey)
        h = h * 33 + static_cast<U32>(ch);
    EXPECT_EQ(hv_hash(longkey.data(), 40), h);
}

TEST_F(Hashes, NewHashHasNoArrayUntilNeeded)
{
    HV* hv = newHV();
    EXPECT_EQ(HvMAX(hv), 7);
    EXPECT_EQ(hv_fetch(hv, "x", 1, 0), nullptr);
    // The fetch with a zero last argument must leave the array unallocated, so that the exists and
    // delete calls below meet a null array too.
    EXPECT_EQ(HvARRAY(hv), nullptr);
    EXPECT_FALSE(hv_exists(hv, "x", 1));
    EXPECT_EQ(hv_delete(hv, "x", 1, 0), nullptr);
    sv_free(hv);
}

TEST_F(Hashes, EighthKeyInADistinctBucketSplits)
{
    HV* hv = newHV();
    // 'a'..'g' land in buckets 1..7; 'h' (104) in bucket 0.
    for (char c = 'a'; c <= 'g'; c++)
        store(hv, std::string(1, c), c);
    EXPECT_EQ(HvMAX(hv), 7);
    EXPECT_EQ(HvFILL(hv), 7);
    // 104 & 7 = 0 fills the last free bucket, and the array doubles to 16. Under the new mask 104
    // & 15 = 8, while 'a' to 'g' stay in 1 to 7, so the eight keys still occupy separate buckets.
    store(hv, "h", 'h');
    EXPECT_EQ(HvMAX(hv), 15);
    EXPECT_EQ(HvKEYS(hv), 8);
    EXPECT_EQ(HvFILL(hv), count_nonempty_buckets(hv));
    for (char c = 'a'; c <= 'h'; c++) {
        SV** v = hv_fetch(hv, &c, 1, 0);
        ASSERT_NE(v, nullptr) << c;
        EXPECT_EQ(SvIV(*v), c);
    }
    EXPECT_EQ(hv_iterinit(hv), HvFILL(hv));   // buckets in use, not keys
    sv_free(hv);
}

TEST_F(Hashes, ThousandsOfKeysStayReachableAcrossSplits)
{
    HV* hv = newHV();
    const int n = 5000;
    for (int i = 0; i < n; i++)
        store(hv, "key" + std::to_string(i), i);
    EXPECT_EQ(HvKEYS(hv), n);
    // Masking a hash with HvMAX reaches every bucket only if all its low bits are set; for example
    // 7 & 8 = 0.
    EXPECT_EQ(HvMAX(hv) & (HvMAX(hv) + 1), 0);   // power of two minus one
    EXPECT_EQ(HvFILL(hv), count_nonempty_buckets(hv));
    for (int i = 0; i < n; i++) {
        std::string k = "key" + std::to_string(i);
        SV** v = hv_fetch(hv, k.data(), static_cast<I32>(k.size()), 0);
        ASSERT_NE(v, nullptr) << k;
        ASSERT_EQ(SvIV(*v), i);
    }
    // Every entry sits in the bucket its hash names.
    for (I32 b = 0; b <= HvMAX(hv); b++)
        for (HE* e = HvARRAY(hv)[b]; e; e = e->next)
            ASSERT_EQ(static_cast<I32>(e->hash & HvMAX(hv)), b);

    std::set<std::string> seen;
    hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        I32 len;
        char* k = hv_iterkey(he, &len);
        // insert reports false for a key already seen, so an entry visited twice fails here, and
        // the size check after the loop catches one that was skipped.
        EXPECT_TRUE(seen.insert(std::string(k, len)).second);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
    sv_free(hv);
}

TEST_F(Hashes, DeletingTheCurrentEntryDoesNotDisturbIteration)
{
    HV* hv = newHV();
    for (int i = 0; i < 300; i++)
        store(hv, "k" + std::to_string(i), i);
    std::set<std::string> seen;
    hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        I32 len;
        char* kp = hv_iterkey(he, &len);
        // The copy is needed because kp points at the entry's own key, which is only kept until
        // the iterator moves past the deleted entry.
        std::string k(kp, len);
        EXPECT_TRUE(seen.insert(k).second) << k;
        // With flag 0 the value comes back instead of being discarded; these temporaries stay
        // alive until the FREE_TEMPS below.
        SV* v = hv_delete(hv, k.data(), len, 0);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(SvTEMP(v));   // a mortal copy
    }
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(HvKEYS(hv), 0);
    EXPECT_EQ(HvFILL(hv), 0);
    FREE_TEMPS();
    sv_free(hv);
}

TEST_F(Hashes, DeletingOthersWhileTheCurrentIsDeleted)
{
    // Delete the current entry, then the entry after it in the same chain:
    // the iterator must step over both.  Keys "a" and "i" share bucket 1.
    HV* hv = newHV();
    // 97 & 7 and 105 & 7 are both 1, and a new entry goes to the front of its chain. The test
    // depends on that order: if "a" were visited before "i" it would already be in seen.
    store(hv, "a", 1);
    store(hv, "i", 2);   // chain of bucket 1: i, a
    store(hv, "b", 3);
    std::set<std::string> seen;
    hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        I32 len;
        char* kp = hv_iterkey(he, &len);
        std::string k(kp, len);
        seen.insert(k);
        if (k == "i") {
            hv_delete(hv, "i", 1, HV_DELETE_DISCARD);
            hv_delete(hv, "a", 1, HV_DELETE_DISCARD);
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"i", "b"}));
    EXPECT_EQ(HvKEYS(hv), 1);
    sv_free(hv);
}

TEST_F(Hashes, KeysWithNulBytesAreDistinct)
{
    HV* hv = newHV();
    hv_store(hv, "a\0b", 3, newSViv(1), 0);
    hv_store(hv, "a", 1, newSViv(2), 0);
    // Read as C strings all three keys would be "a". Here "a" (hash 97) and "a\0" (hash 3201) even
    // share bucket 1, so the lookup has to tell them apart within one chain.
    hv_store(hv, "a\0", 2, newSViv(3), 0);
    EXPECT_EQ(HvKEYS(hv), 3);
    EXPECT_EQ(SvIV(*hv_fetch(hv, "a\0b", 3, 0)), 1);
    EXPECT_EQ(SvIV(*hv_fetch(hv, "a", 1, 0)), 2);
    EXPECT_EQ(SvIV(*hv_fetch(hv, "a\0", 2, 0)), 3);
    sv_free(hv);
}

TEST_F(Hashes, StoreOverAndDeleteReleaseValues)
{
    HV* hv = newHV();
    SV* first = newSViv(1);
    // The extra count keeps the SV alive after the hash drops its own, so its count can still be
    // read: 2 before the replacement, 1 after.
    sv_newref(first);
    hv_store(hv, "k", 1, first, 0);
    hv_store(hv, "k", 1, newSViv(2), 0);   // replaces and releases
    EXPECT_EQ(SvREFCNT(first), 1u);
    EXPECT_EQ(HvKEYS(hv), 1);

    SV* second = sv_newref(*hv_fetch(hv, "k", 1, 0));
    // HV_DELETE_DISCARD returns null even though the key was present; the drop in second's count
    // is what shows the delete took place.
    EXPECT_EQ(hv_delete(hv, "k", 1, HV_DELETE_DISCARD), nullptr);
    EXPECT_EQ(SvREFCNT(second), 1u);
    EXPECT_EQ(hv_delete(hv, "k", 1, 0), nullptr);   // absent now
    EXPECT_EQ(HvKEYS(hv), 0);
    sv_free(first);
    sv_free(second);
    sv_free(hv);
}

TEST_F(Hashes, LvalueFetchCreatesAnEmptyValue)
{
    HV* hv = newHV();
    // A last argument of 1 creates the missing entry. The returned pointer is the entry's own
    // value slot, which is why the plain fetch below yields the same address.
    SV** v = hv_fetch(hv, "new", 3, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(SvOK(*v));
    EXPECT_TRUE(hv_exists(hv, "new", 3));
    EXPECT_EQ(hv_fetch(hv, "new", 3, 0), v);
    sv_free(hv);
}

TEST_F(Hashes, ClearKeepsTheSizeUndefResetsIt)
{
    HV* hv = newHV();
    for (int i = 0; i < 100; i++)
        store(hv, std::to_string(i), i);
    I32 max = HvMAX(hv);
    ASSERT_GT(max, 7);
    hv_iterinit(hv);
    HE* he = hv_iternext(hv);
    I32 len;
    char* kp = hv_iterkey(he, &len);
        std::string k(kp, len);
    hv_delete(hv, k.data(), len, HV_DELETE_DISCARD);   // the iterator still holds it
    // The entry just deleted is no longer in a chain and is held only by the iterator, so clearing
    // the chains alone would leave HvEITER pointing at it.
    hv_clear(hv);
    EXPECT_EQ(HvKEYS(hv), 0);
    EXPECT_EQ(HvFILL(hv), 0);
    EXPECT_EQ(HvMAX(hv), max);
    EXPECT_NE(HvARRAY(hv), nullptr);
    EXPECT_EQ(HvEITER(hv), nullptr);
    EXPECT_EQ(hv_iternext(hv), nullptr);

    store(hv, "x", 1);
    HvNAME(hv) = savepv("Pkg");
    // Unlike hv_clear, this also gives up the array and the package name, and the next fetch has
    // to cope with a null array again.
    hv_undef(hv);
    EXPECT_EQ(HvARRAY(hv), nullptr);
    EXPECT_EQ(HvMAX(hv), 7);
    EXPECT_EQ(HvNAME(hv), nullptr);
    EXPECT_EQ(hv_fetch(hv, "x", 1, 0), nullptr);
    sv_free(hv);
}

TEST_F(Hashes, IterNextSvWalksKeysAndValues)
{
    HV* hv = newHV();
    std::map<std::string, IV> want = {{"one", 1}, {"two", 2}, {"three", 3}};
    for (auto& [k, v] : want)
        store(hv, k, v);
    std::map<std::string, IV> got;
    hv_iterinit(hv);
    char* key;
    I32 len;
    while (SV* v = hv_iternextsv(hv, &key, &len))
        got[std::string(key, len)] = SvIV(v);
    EXPECT_EQ(got, want);
    sv_free(hv);
}

TEST_F(Hashes, TiedHashHandsElementsToTheTie)
{
    HV* hv = newHV();
    SV* tie = newSViv(0);
    test::tie_container(hv, tie);
    SV** slot = hv_fetch(hv, "key", 3, 0);
    ASSERT_NE(slot, nullptr);
    MAGIC* mg = mg_find(*slot, 'p');
    ASSERT_NE(mg, nullptr);
    EXPECT_EQ(mg->mg_object, tie);
    EXPECT_EQ(std::string(mg->mg_text, mg->mg_textlen), "key");

    SV* val = newSViv(1);
    // Null here means the hash did not keep the value. The caller still owns val, so the test
    // frees it itself below.
    EXPECT_EQ(hv_store(hv, "k2", 2, val, 0), nullptr);
    EXPECT_EQ(HvARRAY(hv), nullptr);   // a tied hash keeps nothing itself
    ASSERT_NE(mg_find(val, 'p'), nullptr);
    FREE_TEMPS();
    sv_free(val);
    sv_free(hv);
    sv_free(tie);
}

TEST(HashErrors, IteratingANullHashCroaks)
{
    // This test does not use the fixture, so it sets up the world itself. The croak ends the
    // process, hence the check in a child through EXPECT_EXIT.
    test::make_world();
    EXPECT_EXIT(test::run_to_exit([] { hv_iternext(nullptr); }), test::exited_with_error, "^Bad associative array");
}

} // namespace
