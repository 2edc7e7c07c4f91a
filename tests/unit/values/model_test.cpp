// Arrays and hashes driven by a seeded random sequence of operations and
// compared after every step with a plain model of what they must hold.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>

#include "fixture.h"

using namespace zarn;

namespace {

// Undefined slots read as -1, the mark the model uses for elements nobody stored. Stored values
// count up from 0, so none of them can be taken for a hole.
IV value_of(SV* sv) { return sv == &sv_undef ? -1 : SvIV(sv); }

// A failed ASSERT leaves this helper but not its caller, so the caller has to look for a fatal
// failure itself.
void expect_same(AV* av, const std::deque<IV>& model)
{
    // AvFILLp is the highest index in use, so an empty array has -1 there and matches a model of
    // size 0.
    ASSERT_EQ(AvFILLp(av) + 1, static_cast<I32>(model.size()));
    ASSERT_LE(AvFILLp(av), AvMAX(av));
    ASSERT_GE(AvARRAY(av), AvALLOC(av));
    for (size_t i = 0; i < model.size(); i++)
        ASSERT_EQ(value_of(AvARRAY(av)[i]), model[i]) << i;
    for (I32 i = AvFILLp(av) + 1; i <= AvMAX(av); i++)
        ASSERT_EQ(AvARRAY(av)[i], &sv_undef) << i;   // owning: the rest holds undef
}

TEST(ArrayModel, RandomOperationsMatchADeque)
{
    test::make_world();
    // A fixed seed makes the engine repeat its sequence, so a failure comes back at the same step.
    std::mt19937 rng(20261221);
    AV* av = newAV();
    std::deque<IV> model;
    IV next = 0;
    for (int step = 0; step < 20000; step++) {
        switch (rng() % 7) {
        case 0:
        case 1:
            av_push(av, newSViv(next));
            model.push_back(next++);
            break;
        case 2:
            if (!model.empty()) {
                SV* sv = av_pop(av);
                ASSERT_EQ(value_of(sv), model.back());
                // The value taken out belongs to the caller and is freed here. It may be sv_undef
                // when the slot was a hole, which sv_free leaves alive.
                sv_free(sv);
                model.pop_back();
            }
            break;
        case 3:
            if (!model.empty()) {
                SV* sv = av_shift(av);
                ASSERT_EQ(value_of(sv), model.front());
                sv_free(sv);
                model.pop_front();
            }
            break;
        case 4: {
            I32 n = static_cast<I32>(rng() % 5);
            av_unshift(av, n);
            for (I32 i = 0; i < n; i++)
                model.push_front(-1);
            break;
        }
        case 5: {
            // The key may lie up to seven places past the end. With 3 elements, key 5 pads the
            // model to 6, leaves 3 and 4 at -1 and then sets 5.
            I32 key = static_cast<I32>(rng() % (model.size() + 8));
            av_store(av, key, newSViv(next));
            while (model.size() <= static_cast<size_t>(key))
                model.push_back(-1);
            model[key] = next++;
            break;
        }
        case 6:
            if (rng() % 50 == 0) {
                // The new highest index runs from -1, which empties the array, to 18 past the old
                // size, so both cutting and extending occur.
                I32 fill = static_cast<I32>(rng() % (model.size() + 20)) - 1;
                av_fill(av, fill);
                model.resize(static_cast<size_t>(fill + 1), -1);
            }
            break;
        }
        expect_same(av, model);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    sv_free(av);
}

// Checks the key count and the count of buckets in use. The values are compared by lookup in the
// test itself.
void expect_same(HV* hv, const std::map<std::string, IV>& model)
{
    ASSERT_EQ(HvKEYS(hv), static_cast<I32>(model.size()));
    I32 nonempty = 0;
    // A hash without a bucket array has no buckets to count, so HvFILL must then be 0.
    if (HvARRAY(hv))
        for (I32 b = 0; b <= HvMAX(hv); b++)
            nonempty += HvARRAY(hv)[b] != nullptr;
    ASSERT_EQ(HvFILL(hv), nonempty);
}

TEST(HashModel, RandomOperationsWithDeletionDuringIteration)
{
    test::make_world();
    std::mt19937 rng(42);
    HV* hv = newHV();
    std::map<std::string, IV> model;
    for (int round = 0; round < 40; round++) {
        for (int k = 0; k < 300; k++) {
            std::string key = "k" + std::to_string(rng() % 2000);
            IV v = static_cast<IV>(rng() % 100000);
            hv_store(hv, key.data(), static_cast<I32>(key.size()), newSViv(v), 0);
            model[key] = v;
        }
        expect_same(hv, model);
        // Iterate once, deleting the current key or some other key now and then.
        std::map<std::string, IV> seen;
        hv_iterinit(hv);
        while (HE* he = hv_iternext(hv)) {
            I32 len;
            char* k = hv_iterkey(he, &len);
            // This copy of the key stays usable after its entry has been deleted.
            std::string key(k, len);
            ASSERT_TRUE(model.count(key)) << key;
            ASSERT_EQ(SvIV(hv_iterval(hv, he)), model[key]);
            ASSERT_TRUE(seen.emplace(key, 0).second) << "visited twice: " << key;
            unsigned r = rng() % 4;
            if (r == 0) {
                hv_delete(hv, key.data(), len, HV_DELETE_DISCARD);
                model.erase(key);
            } else if (r == 1) {
                std::string other = "k" + std::to_string(rng() % 2000);
                // Keys already visited, the current one among them, are left alone here. An
                // unvisited key deleted now must not turn up later, or the model lookup at the top
                // of the loop fails.
                if (!seen.count(other)) {
                    SV* gone = hv_delete(hv, other.data(), static_cast<I32>(other.size()), 0);
                    ASSERT_EQ(gone != nullptr, model.erase(other) == 1) << other;
                }
            }
        }
        expect_same(hv, model);
        FREE_TEMPS();
        for (auto& [key, v] : model) {
            SV** slot = hv_fetch(hv, key.data(), static_cast<I32>(key.size()), 0);
            ASSERT_NE(slot, nullptr) << key;
            ASSERT_EQ(SvIV(*slot), v);
        }
    }
    sv_free(hv);
}

} // namespace
