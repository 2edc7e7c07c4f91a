// Keys kept in their entry (the short ones) and apart (the long ones):
// both read back whole through fetch, iteration and delete, whatever the
// bytes, and an entry deleted under the iterator keeps its key readable.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.h"

using namespace zarn;

namespace {

class HashKeyRoom : public ::testing::Test {
protected:
    void SetUp() override { test::make_world(); }
};

// Keys of every length around the room an entry has, with a NUL and a
// high byte among them.
std::map<std::string, IV> sample_keys()
{
    std::map<std::string, IV> keys;
    for (int len = 0; len <= HE_SHORT_KEY + 8; ++len) {
        std::string k;
        for (int i = 0; i < len; ++i)
            k += static_cast<char>(i == 3 ? '\0' : i == 5 ? '\xe9' : 'a' + (len + i) % 26);
        keys[k] = len;
    }
    return keys;
}

TEST_F(HashKeyRoom, KeysOfEveryLengthReadBack)
{
    HV* hv = newHV();
    auto keys = sample_keys();
    for (auto& [k, v] : keys)
        hv_store(hv, k.data(), static_cast<I32>(k.size()), newSViv(v), 0);
    EXPECT_EQ(HvKEYS(hv), static_cast<I32>(keys.size()));
    for (auto& [k, v] : keys) {
        SV** svp = hv_fetch(hv, k.data(), static_cast<I32>(k.size()), 0);
        ASSERT_NE(svp, nullptr) << k.size();
        EXPECT_EQ(SvIV(*svp), v);
    }
    std::map<std::string, IV> seen;
    hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        I32 klen;
        char* key = hv_iterkey(he, &klen);
        EXPECT_EQ(key[klen], '\0') << "terminated after its bytes";
        seen[std::string(key, static_cast<size_t>(klen))] = SvIV(hv_iterval(hv, he));
    }
    EXPECT_EQ(seen, keys);
    sv_free(hv);
}

TEST_F(HashKeyRoom, ReplacingAndDeletingKeepTheOthers)
{
    HV* hv = newHV();
    auto keys = sample_keys();
    for (auto& [k, v] : keys)
        hv_store(hv, k.data(), static_cast<I32>(k.size()), newSViv(v), 0);
    for (auto& [k, v] : keys)   // a second store replaces the value, the entry stays
        hv_store(hv, k.data(), static_cast<I32>(k.size()), newSViv(v + 100), 0);
    EXPECT_EQ(HvKEYS(hv), static_cast<I32>(keys.size()));
    bool odd = false;
    for (auto& [k, v] : keys) {
        odd = !odd;
        if (odd)
            hv_delete(hv, k.data(), static_cast<I32>(k.size()), HV_DELETE_DISCARD);
    }
    odd = false;
    for (auto& [k, v] : keys) {
        odd = !odd;
        SV** svp = hv_fetch(hv, k.data(), static_cast<I32>(k.size()), 0);
        if (odd) {
            EXPECT_EQ(svp, nullptr) << k.size();
        } else {
            ASSERT_NE(svp, nullptr) << k.size();
            EXPECT_EQ(SvIV(*svp), v + 100);
        }
    }
    sv_free(hv);
}

TEST_F(HashKeyRoom, DeletedUnderTheIteratorKeepsItsKey)
{
    for (int len : {2, HE_SHORT_KEY - 1, HE_SHORT_KEY, HE_SHORT_KEY + 10}) {
        HV* hv = newHV();
        std::string k(static_cast<size_t>(len), 'k');
        hv_store(hv, k.data(), len, newSViv(1), 0);
        hv_store(hv, "other", 5, newSViv(2), 0);
        hv_iterinit(hv);
        HE* he = hv_iternext(hv);
        if (he->klen != len)
            he = hv_iternext(hv);
        ASSERT_EQ(he->klen, len);
        SV* gone = hv_delete(hv, k.data(), len, 0);
        EXPECT_EQ(SvIV(gone), 1);
        EXPECT_EQ(he->klen, -1) << "marked deleted";
        EXPECT_EQ(std::string(he->key, static_cast<size_t>(len)), k) << "the bytes stay until it moves on";
        while (hv_iternext(hv)) {
        }
        EXPECT_EQ(HvKEYS(hv), 1);
        sv_free(hv);
    }
}

} // namespace
