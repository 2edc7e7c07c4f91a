// leave_scope for every save-entry kind, free_tmps, and localising a
// magical scalar.
#include <gtest/gtest.h>

#include "../fixture.h"
#include "compiler/pad.h"

using namespace zarn;

namespace {

// Pushes entries on the save stack with the save_ functions, changes what they cover, then calls
// leave_scope(base) and checks that old values return and held references are released. The
// fixture notes the stack index in base and requires it to be back there when a test ends. Entries
// are undone from the top down, so a later save is undone before an earlier one. The Pad helper
// swaps in a private pad for the lexical tests, and the last tests follow temporaries, whose floor
// is itself a saved value, and magic that moves to a localised scalar.
class Scopes : public ::testing::Test {
protected:
    I32 base = 0;
    void SetUp() override
    {
        test::make_world();
        // Read only after make_world, so that base is the depth at which the test body starts.
        base = savestack_ix;
    }
    void TearDown() override { EXPECT_EQ(savestack_ix, base); }
};

TEST_F(Scopes, ScalarAndPointerSlotsAreRestored)
{
    int i = 1;
    long l = 2;
    I32 i32 = 3;
    IV iv = 4;
    SV* svp = &sv_yes;
    AV* avp = mainstack;
    HV* hvp = defstash;
    char text[] = "t";
    char* pp = text;
    save_int(&i);
    save_long(&l);
    save_I32(&i32);
    save_iv(&iv);
    save_sptr(&svp);
    save_aptr(&avp);
    save_hptr(&hvp);
    save_pptr(&pp);
    i = -1; l = -2; i32 = -3; iv = -4;
    // The slots are simply overwritten and nothing is freed: these entries bring back the pointer,
    // not the object behind it.
    svp = nullptr; avp = nullptr; hvp = nullptr; pp = nullptr;
    leave_scope(base);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(i32, 3);
    EXPECT_EQ(iv, 4);
    EXPECT_EQ(svp, &sv_yes);
    EXPECT_EQ(avp, mainstack);
    EXPECT_EQ(hvp, defstash);
    EXPECT_EQ(pp, text);
}

TEST_F(Scopes, SaveStackGrowsForAnyNumberOfEntries)
{
    // Sized once at the start, because the save stack keeps the address of each element and a
    // growing vector would move them.
    std::vector<int> vals(2000);
    for (int k = 0; k < 2000; k++) {
        vals[k] = k;
        save_int(&vals[k]);
        vals[k] = -1;
    }
    // An int entry takes three words, so 2000 of them need 6000.
    EXPECT_GE(savestack_max, base + 6000);
    leave_scope(base);
    for (int k = 0; k < 2000; k++)
        ASSERT_EQ(vals[k], k);
}

TEST_F(Scopes, ItemAndListTakeBackTheirValues)
{
    SV* a = newSVpv("old", 0);
    SV* list[3] = {nullptr, newSViv(10), newSViv(20)};
    save_item(a);
    // save_list counts from index 1, as on the argument stack: slot 0 stays null and a count of 2
    // covers list[1] and list[2].
    save_list(list, 2);
    sv_setpv(a, "new");
    sv_setiv(list[1], 11);
    sv_setiv(list[2], 21);
    leave_scope(base);
    EXPECT_EQ(test::text(a), "old");
    EXPECT_EQ(SvIV(list[1]), 10);
    EXPECT_EQ(SvIV(list[2]), 20);
    // leave_scope gave back the values inside the same scalars; the scalars themselves still
    // belong to the test.
    sv_free(a);
    sv_free(list[1]);
    sv_free(list[2]);
}

TEST_F(Scopes, LocalisedGlobSlotsComeBack)
{
    GV* gv = gv_fetchpv("localised", GV_ADD, SVt_PV);
    sv_setiv(GvSV(gv), 5);
    SV* oldsv = GvSV(gv);
    AV* oldav = GvAVn(gv);
    HV* oldhv = GvHVn(gv);

    SV* tmp = save_scalar(gv);
    EXPECT_EQ(GvSV(gv), tmp);
    EXPECT_FALSE(SvOK(tmp));
    sv_setiv(tmp, 6);
    AV* av = save_ary(gv);
    EXPECT_EQ(GvAV(gv), av);
    EXPECT_NE(av, oldav);
    av_push(av, newSViv(1));
    HV* hv = save_hash(gv);
    EXPECT_EQ(GvHV(gv), hv);
    EXPECT_NE(hv, oldhv);

    SV* slot = oldsv;
    // slot becomes a second owner of oldsv, next to the saved glob entry, and the sv_free at the
    // end gives this reference back.
    sv_newref(slot);
    SV* fresh = save_svref(&slot);
    EXPECT_NE(fresh, oldsv);
    EXPECT_EQ(slot, fresh);

    leave_scope(base);
    EXPECT_EQ(GvSV(gv), oldsv);
    EXPECT_EQ(SvIV(GvSV(gv)), 5);
    EXPECT_EQ(GvAV(gv), oldav);
    EXPECT_EQ(GvHV(gv), oldhv);
    EXPECT_EQ(slot, oldsv);
    sv_free(slot);
}

TEST_F(Scopes, LocalIsaKeepsTheCachesHonest)
{
    GV* isa = gv_fetchpv("LocalIsa::ISA", GV_ADD, SVt_PVAV);
    AV* old = GvAV(isa);
    U32 generation = sub_generation;
    AV* local = save_ary(isa);
    EXPECT_NE(local, old);
    EXPECT_NE(mg_find(local, 'I'), nullptr);   // still an @ISA while localised
    // Replacing @ISA changes method lookup, so cached methods must be made stale by raising
    // sub_generation, once on localising and again on restoring.
    EXPECT_GT(sub_generation, generation);
    generation = sub_generation;
    leave_scope(base);
    EXPECT_EQ(GvAV(isa), old);
    EXPECT_GT(sub_generation, generation);

    AV* plain_old = GvAVn(gv_fetchpv("not_an_isa", GV_ADD, SVt_PVAV));
    // The counterpart: localising an ordinary array must leave sub_generation alone, or each such
    // local would throw away the method caches for nothing.
    generation = sub_generation;
    EXPECT_EQ(mg_find(save_ary(gv_fetchpv("not_an_isa", 0, SVt_PVAV)), 'I'), nullptr);
    leave_scope(base);
    EXPECT_EQ(sub_generation, generation);
    EXPECT_EQ(GvAV(gv_fetchpv("not_an_isa", 0, SVt_PVAV)), plain_old);
}

TEST_F(Scopes, LocalGlobBody)
{
    GV* gv = gv_fetchpv("wholeglob", GV_ADD, SVt_PV);
    GP* oldgp = GvGP(gv);
    U32 count = SvREFCNT(gv);
    save_gp(gv, 1);
    EXPECT_NE(GvGP(gv), oldgp);
    // The save entry holds a reference to the glob itself, so it cannot vanish before its old
    // record is put back.
    EXPECT_EQ(SvREFCNT(gv), count + 1);
    EXPECT_EQ(GvEGV(gv), gv);
    EXPECT_NE(GvSV(gv), oldgp->gp_scalar);
    leave_scope(base);
    EXPECT_EQ(GvGP(gv), oldgp);
    EXPECT_EQ(SvREFCNT(gv), count);

    save_gp(gv, 0);   // kept and shared: a reference assigned next gets a fresh record
    EXPECT_EQ(GvGP(gv), oldgp);
    // One count belongs to the glob and one to the save entry; leaving the scope drops the second.
    EXPECT_EQ(oldgp->gp_refcount, 2u);
    EXPECT_TRUE(GvFLAGS(gv) & GV_INTRO);
    // No assignment follows to use up the flag, so the test clears it by hand.
    GvFLAGS(gv) &= ~GV_INTRO;
    leave_scope(base);
    EXPECT_EQ(oldgp->gp_refcount, 1u);
}

TEST_F(Scopes, FreeKindsReleaseWhatTheyHold)
{
    SV* sv = newSViv(1);
    // The second reference keeps sv alive after save_freesv drops one, so its count can still be
    // read.
    sv_newref(sv);
    I32 ix = save_freesv(sv);
    // The returned index is where the entry starts, which is base as this is the first one.
    EXPECT_EQ(ix, base);
    save_freepv(savepv("buffer"));   // released: the sanitizer build would see a leak

    HV* hv = newHV();
    hv_store(hv, "gone", 4, newSViv(1), 0);
    hv_store(hv, "kept", 4, newSViv(2), 0);
    save_delete(hv, savepvn("gone", 4), 4);

    // Static, because a lambda without captures is needed for a plain function pointer and it can
    // still reach this variable.
    static void* seen;
    save_destructor([](void* arg) { seen = arg; }, hv);

    GV* nogv = static_cast<GV*>(newSV(0));
    gv_init(nogv, defstash, "nogv", 4, 0);
    // An extra reference to the glob's scalar; a count of 1 afterwards proves that the glob's
    // record gave up its own.
    SV* nogv_scalar = sv_newref(GvSV(nogv));
    save_nogv(nogv);

    leave_scope(base);
    EXPECT_EQ(SvREFCNT(sv), 1u);
    EXPECT_FALSE(hv_exists(hv, "gone", 4));
    EXPECT_TRUE(hv_exists(hv, "kept", 4));
    EXPECT_EQ(seen, hv);
    EXPECT_EQ(SvREFCNT(nogv_scalar), 1u);   // the glob's record went
    sv_free(nogv_scalar);
    sv_free(sv);
    sv_free(hv);
}

TEST_F(Scopes, MatchStateWordsAreDiscarded)
{
    // The words are stored without a further check, so room for all seven comes first: five of
    // state, their count and the kind.
    SSCHECK(7);
    for (int k = 0; k < 5; k++)
        savestack[savestack_ix++].any_i32 = 100 + k;
    savestack[savestack_ix++].any_i32 = 5;
    // The kind goes on top because leave_scope reads downwards: the kind first, then the count,
    // which tells how many words to skip.
    savestack[savestack_ix++].any_i32 = SAVE_KIND_MATCH_STATE;
    int i = 1;
    save_int(&i);   // below and above entries are still undone in order
    i = 2;
    leave_scope(base);
    EXPECT_EQ(i, 1);
}

// A pad of three lexicals for the clearing tests.
struct Pad {
    AV* saved_comppad = comppad;
    SV** saved_curpad = curpad;
    AV* pad = newAV();
    Pad()
    {
        // Slot 0 is filled here, so the tests put their lexicals at 1 and up.
        av_store(pad, 0, &sv_undef);
        comppad = pad;
    }
    SV* put(I32 ix, SV* sv)
    {
        SvFLAGS_on(sv, SVF_PAD_BUSY | SVF_PAD_MY);
        av_store(pad, ix, sv);
        // av_store may move the array, so curpad is read again after each store. An address such
        // as &curpad[1] must be taken only after the last put.
        curpad = AvARRAY(pad);
        return sv;
    }
    ~Pad()
    {
        // The globals are put back before the pad is freed, so they never point to a dead array.
        comppad = saved_comppad;
        curpad = saved_curpad;
        sv_free(pad);
    }
};

TEST_F(Scopes, FreeOpRunsWithTheCompilingPad)
{
    Pad p;
    // Cleared on purpose: only leave_scope, taking it from comppad before it frees the op, can
    // make the check below hold.
    curpad = nullptr;
    SV* sv = newSViv(3);
    sv_newref(sv);
    save_freeop(newSVOP(OP_const, 0, sv));
    leave_scope(base);
    EXPECT_EQ(curpad, AvARRAY(p.pad));
    EXPECT_EQ(SvREFCNT(sv), 1u);   // the op and its constant are gone
    sv_free(sv);
}

TEST_F(Scopes, LexicalClearedInPlaceKeepsItsBuffer)
{
    Pad p;
    SV* s = p.put(1, newSVpv("some text", 0));
    AV* a = static_cast<AV*>(p.put(2, newAV()));
    av_push(a, newSViv(1));
    char* buffer = SvPVX(s);
    // The address of the slot is saved, not the scalar, so that leave_scope can put another value
    // there if this one is still in use elsewhere.
    save_clearsv(&curpad[1]);
    save_clearsv(&curpad[2]);
    leave_scope(base);
    EXPECT_EQ(curpad[1], s);
    EXPECT_FALSE(SvOK(s));
    EXPECT_EQ(SvPVX(s), buffer);
    EXPECT_TRUE(SvPADMY(s));
    EXPECT_EQ(curpad[2], a);
    EXPECT_EQ(AvFILLp(a), -1);
}

TEST_F(Scopes, CapturedLexicalIsReplaced)
{
    Pad p;
    SV* s = p.put(1, newSVpv("captured", 0));
    HV* h = static_cast<HV*>(p.put(2, newHV()));
    sv_newref(s);   // a closure holds it
    sv_newref(h);
    save_clearsv(&curpad[1]);
    save_clearsv(&curpad[2]);
    leave_scope(base);
    EXPECT_NE(curpad[1], s);
    EXPECT_EQ(test::text(s), "captured");   // the closure keeps the old value
    // The pad's reference is gone and only the closure's is left.
    EXPECT_EQ(SvREFCNT(s), 1u);
    EXPECT_FALSE(SvOK(curpad[1]));
    // The replacement must be marked as a lexical in use just like the old value, since the slot
    // still belongs to the same variable.
    EXPECT_EQ(SvFLAGS(curpad[1]) & (SVF_PAD_BUSY | SVF_PAD_MY), SVF_PAD_BUSY | SVF_PAD_MY);
    EXPECT_EQ(SvTYPE(curpad[2]), SVt_PVHV);
    EXPECT_NE(curpad[2], h);
    sv_free(s);
    sv_free(h);
}

TEST(ScopeErrors, BadEntriesPanic)
{
    test::make_world();
    I32 base = savestack_ix;
    // EXPECT_EXIT runs its statement in a child process, so the bad entry never reaches this
    // process's save stack.
    EXPECT_EXIT(test::run_to_exit([] {
                    SSCHECK(1);
                    savestack[savestack_ix++].any_i32 = 99;
                    leave_scope(savestack_ix - 1);
                }), test::exited_with_error, "^panic: leave_scope inconsistency");
    savestack_ix = base;
    EXPECT_EXIT(test::run_to_exit([] { leave_scope(-2); }), test::exited_with_error, "^panic: corrupt saved stack index");
    {
        Pad p;
        SV* s = p.put(1, newSViv(1));
        SvFLAGS_on(s, SVF_READONLY);
        save_clearsv(&curpad[1]);
        EXPECT_EXIT(test::run_to_exit([&] { leave_scope(base); }), test::exited_with_error, "^panic: leave_scope clearsv");
        // Made writable again so that the pad can be taken down normally.
        SvFLAGS_off(s, SVF_READONLY);
    }
    // The clearsv entry was undone only in the child. Here it still points into the freed pad, so
    // the index is reset without running it.
    savestack_ix = base;
}

// ---- temporaries ----

TEST(Temporaries, FreeTmpsReleasesMortalsAboveTheFloor)
{
    test::make_world();
    // Empties the stack down to the floor, so that the counts below concern only this test's
    // temporaries.
    FREE_TEMPS();
    I32 floor_before = tmps_floor;
    SV* outer = sv_2mortal(newSViv(1));
    sv_newref(outer);
    I32 base = savestack_ix;
    // Raises the floor to the present top and saves the old one on the save stack, which is why
    // the leave_scope below brings it back.
    MARK_TEMPS();
    SV* inner = sv_newmortal();
    SV* survivor = sv_2mortal(newSViv(2));
    sv_newref(survivor);
    (void)inner;
    for (int k = 0; k < 300; k++)
        sv_newmortal();   // grows the stack past its first 128 entries
    EXPECT_GE(tmps_max, tmps_ix + 1);
    FREE_TEMPS();
    EXPECT_EQ(tmps_ix, tmps_floor);
    EXPECT_EQ(SvREFCNT(survivor), 1u);
    EXPECT_FALSE(SvTEMP(survivor));     // no longer owned by the stack
    EXPECT_EQ(SvREFCNT(outer), 2u);     // below the floor: untouched
    leave_scope(base);
    EXPECT_EQ(tmps_floor, floor_before);
    // With the old floor back, outer is above it and loses its mortal reference: 2 becomes 1.
    FREE_TEMPS();
    EXPECT_EQ(SvREFCNT(outer), 1u);
    sv_free(outer);
    sv_free(survivor);
}

// ---- localising a magical scalar ----

std::vector<std::pair<SV*, I32>> set_calls;
// Logs which scalar the hook ran on and the value of localizing at that moment: 1 while a local
// value is set up, 2 while the old one is restored.
int record_set(SV* sv, MAGIC*)
{
    set_calls.emplace_back(sv, localizing);
    return 0;
}
MGVTBL recording_vtbl = {nullptr, record_set, nullptr, nullptr, nullptr};

TEST_F(Scopes, MagicMovesToTheLocalValueAndBack)
{
    GV* gv = gv_fetchpv("magical_local", GV_ADD, SVt_PV);
    SV* old = GvSV(gv);
    sv_setiv(old, 1);
    sv_magic(old, nullptr, '~', nullptr, 0);
    MAGIC* mg = mg_find(old, '~');
    ASSERT_NE(mg, nullptr);
    mg->mg_vtbl = &recording_vtbl;
    // The table was exchanged after sv_magic, so the flags must be computed again; otherwise the
    // set hook would not be noticed.
    mg_magical(old);
    ASSERT_TRUE(SvSMAGICAL(old));

    set_calls.clear();
    SV* tmp = save_scalar(gv);
    ASSERT_EQ(set_calls.size(), 1u);
    EXPECT_EQ(set_calls[0].first, tmp);
    EXPECT_EQ(set_calls[0].second, 1);
    // The same MAGIC record moves over to the new scalar and later back; it is not copied.
    EXPECT_EQ(SvMAGIC(tmp), mg);
    EXPECT_TRUE(SvSMAGICAL(tmp));

    leave_scope(base);
    ASSERT_EQ(set_calls.size(), 2u);
    EXPECT_EQ(set_calls[1].first, old);
    EXPECT_EQ(set_calls[1].second, 2);
    EXPECT_EQ(GvSV(gv), old);
    EXPECT_EQ(SvMAGIC(old), mg);
    // Left non-zero, it would make later ordinary assignments look like localising to a set hook.
    EXPECT_EQ(localizing, 0);
}

} // namespace
