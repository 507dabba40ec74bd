#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/svr_meta.h"
#include "mp3/mp3_internal.h"

namespace {

struct MetaDeleter {
    void operator()(SvrMeta* pstMeta) const { QV_SVR_META_Free(&pstMeta); }
};
using MetaPtr = std::unique_ptr<SvrMeta, MetaDeleter>;

int32_t InsertText(SvrMeta* pstMeta, const char* pszKey, const std::string& text)
{
    return _SVR_META_Insert(pstMeta, pszKey, SVR_META_TYPE_TEXT, text.data(),
                            static_cast<uint32_t>(text.size()));
}

bool InPool(const SvrMeta* pstMeta, const char* psz)
{
    const auto* pu8 = reinterpret_cast<const uint8_t*>(psz);
    return pu8 >= pstMeta->pu8Pool && pu8 < pstMeta->pu8Pool + pstMeta->u32PoolUsed;
}

TEST(SvrMeta, CreateGivesAnEmptyListAndFreeNullsThePointer)
{
    SvrMeta* pstMeta = QV_SVR_META_Create();
    ASSERT_NE(pstMeta, nullptr);
    EXPECT_EQ(pstMeta->pstEntry, nullptr);
    EXPECT_EQ(pstMeta->pu8Pool, nullptr);
    EXPECT_EQ(pstMeta->u32EntryNum + pstMeta->u32MaxEntryNum + pstMeta->u32PoolSize + pstMeta->u32PoolUsed, 0u);
    ASSERT_EQ(InsertText(pstMeta, "Title", "Song"), 0);
    QV_SVR_META_Free(&pstMeta);
    EXPECT_EQ(pstMeta, nullptr);
    QV_SVR_META_Free(&pstMeta);
    EXPECT_EQ(pstMeta, nullptr);
    QV_SVR_META_Free(nullptr);
}

TEST(SvrMeta, StoresTextsAndIntegersWithTheirTypes)
{
    MetaPtr pstMeta(QV_SVR_META_Create());
    ASSERT_EQ(InsertText(pstMeta.get(), "Title", "Song"), 0);
    EXPECT_EQ(pstMeta->u32PoolSize, 1024u + 5 + 4 + 2) << "the first pool";
    const int64_t s64Duration = 0x123456789LL;
    const int32_t s32Negative = -7;
    ASSERT_EQ(_SVR_META_Insert(pstMeta.get(), "duration", SVR_META_TYPE_INT64, &s64Duration, 1), 0);
    ASSERT_EQ(_SVR_META_Insert(pstMeta.get(), "bps", SVR_META_TYPE_INT32, &s32Negative, 1), 0);
    ASSERT_EQ(pstMeta->u32EntryNum, 3u);
    EXPECT_EQ(pstMeta->u32MaxEntryNum, 100u);
    const SvrMetaEntry* pstEntry = pstMeta->pstEntry;
    EXPECT_STREQ(pstEntry[0].pszKey, "Title");
    EXPECT_STREQ(pstEntry[0].unValue.pszValue, "Song");
    EXPECT_EQ(pstEntry[0].u32ValueLen, 4u);
    EXPECT_EQ(pstEntry[0].u32Type, 5u);
    EXPECT_EQ(pstEntry[1].unValue.s64Value, s64Duration);
    EXPECT_EQ(pstEntry[1].u32Type, 3u);
    EXPECT_EQ(pstEntry[1].u32ValueLen, 1u);
    EXPECT_EQ(pstEntry[2].unValue.s32Value, -7);
    // The 32-bit value fills the union's first four bytes on either byte
    // order; the four after it stay 0.
    uint8_t au8Union[sizeof pstEntry[2].unValue];
    std::memcpy(au8Union, &pstEntry[2].unValue, sizeof au8Union);
    EXPECT_EQ(au8Union[4] | au8Union[5] | au8Union[6] | au8Union[7], 0) << "upper half 0";
    EXPECT_EQ(pstEntry[2].u32Type, 2u);
    // Keys and texts only: "Title\0Song\0duration\0bps\0".
    EXPECT_EQ(pstMeta->u32PoolUsed, 6u + 5 + 9 + 4);
    EXPECT_LT(pstMeta->u32PoolUsed, pstMeta->u32PoolSize);
}

TEST(SvrMeta, RefusesEmptyKeysEmptyValuesAndMissingTexts)
{
    MetaPtr pstMeta(QV_SVR_META_Create());
    const int32_t s32Value = 1;
    EXPECT_EQ(InsertText(pstMeta.get(), "", "x"), -1);
    EXPECT_EQ(InsertText(pstMeta.get(), "Title", ""), -1);
    EXPECT_EQ(_SVR_META_Insert(pstMeta.get(), "Title", SVR_META_TYPE_TEXT, nullptr, 3), -1);
    EXPECT_EQ(_SVR_META_Insert(pstMeta.get(), nullptr, SVR_META_TYPE_INT32, &s32Value, 1), -1);
    EXPECT_EQ(_SVR_META_Insert(pstMeta.get(), "n", SVR_META_TYPE_INT32, &s32Value, 0), -1);
    EXPECT_EQ(_SVR_META_Insert(nullptr, "n", SVR_META_TYPE_INT32, &s32Value, 1), -1);
    EXPECT_EQ(pstMeta->u32EntryNum, 0u);
    EXPECT_EQ(pstMeta->pu8Pool, nullptr) << "a refused insertion leaves the list as it was";
}

TEST(SvrMeta, GrowthKeepsEveryPointerCorrect)
{
    MetaPtr pstMeta(QV_SVR_META_Create());
    const int64_t s64Value = 42;
    for (int i = 0; i < 250; ++i) {
        const std::string key = "key" + std::to_string(i);
        if (i % 5 == 4) {
            ASSERT_EQ(_SVR_META_Insert(pstMeta.get(), key.c_str(), SVR_META_TYPE_INT64, &s64Value, 1), 0);
        } else {
            // Long texts make the pool move many times.
            ASSERT_EQ(InsertText(pstMeta.get(), key.c_str(), std::string(40 + i, char('a' + i % 26))), 0);
        }
        if (i == 99) {
            EXPECT_EQ(pstMeta->u32MaxEntryNum, 100u);
        }
        if (i == 100) {
            EXPECT_EQ(pstMeta->u32MaxEntryNum, 200u) << "the 101st entry grows the array by 100";
        }
    }
    ASSERT_EQ(pstMeta->u32EntryNum, 250u);
    EXPECT_EQ(pstMeta->u32MaxEntryNum, 300u);
    EXPECT_LT(pstMeta->u32PoolUsed, pstMeta->u32PoolSize);
    for (int i = 0; i < 250; ++i) {
        const SvrMetaEntry& stEntry = pstMeta->pstEntry[i];
        EXPECT_STREQ(stEntry.pszKey, ("key" + std::to_string(i)).c_str());
        EXPECT_TRUE(InPool(pstMeta.get(), stEntry.pszKey)) << i;
        if (i % 5 == 4) {
            EXPECT_EQ(stEntry.unValue.s64Value, 42) << i;
        } else {
            EXPECT_TRUE(InPool(pstMeta.get(), stEntry.unValue.pszValue)) << i;
            EXPECT_EQ(std::string(stEntry.unValue.pszValue), std::string(40 + i, char('a' + i % 26))) << i;
        }
    }
}

}  // namespace
