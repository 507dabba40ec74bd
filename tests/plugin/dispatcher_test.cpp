// The dispatcher behind the entry descriptor.
#include <gtest/gtest.h>

#include <cstring>

#include "format/fmt_plugin.h"
#include "log_capture.h"
#include "mem_protocol.h"

namespace {

using fmt_test::LogCapture;

TEST(EntryDescriptor, ConstantWords)
{
    EXPECT_STREQ(g_stFormat_entry.pszLibName, "libqvdemuxer.so");
    EXPECT_STREQ(g_stFormat_entry.pszFmtList, "srt,mp3,ts,mpg,smi,tp,trp,idx,iptv,ass,ssa,sub");
    EXPECT_STREQ(g_stFormat_entry.pszProtocolList, "file");
    EXPECT_EQ(g_stFormat_entry.u32Version, 0x01000001u);
    EXPECT_STREQ(g_stFormat_entry.pszDescription, "orvalis demuxer");
    EXPECT_EQ(g_stFormat_entry.s32HostValue, -18);
    EXPECT_EQ(g_stFormat_entry.stDemuxerOps.fmt_find, &SVR_DEMUXER_Find);
    EXPECT_EQ(g_stFormat_entry.stProtocolOps.url_find, &SVR_URL_Find);
    EXPECT_EQ(g_stFormat_entry.stProtocolOps.url_invoke, nullptr);
    EXPECT_EQ(g_stFile_protocol.stDemuxerOps.fmt_find, nullptr);
    EXPECT_STREQ(g_stFile_protocol.pszFmtList, "");
}

TEST(Dispatcher, RefusesForeignProtocolTable)
{
    LogCapture log(1);
    EXPECT_EQ(SVR_DEMUXER_Find("/a/b.srt", &g_stFile_protocol.stProtocolOps), -1);
    EXPECT_EQ(SVR_DEMUXER_Find("/a/b.srt", fmt_test::MemProtocol()), -1);
    EXPECT_EQ(log.Count("svr demuxer not support other protocol"), 2);
    log.Clear();
    // With the entry's own table or none at all the lookup runs.
    SVR_DEMUXER_Find("/nobody/serves.this-extension", &g_stFormat_entry.stProtocolOps);
    SVR_DEMUXER_Find("/nobody/serves.this-extension", nullptr);
    EXPECT_FALSE(log.Contains("not support other protocol"));
    EXPECT_TRUE(log.Contains("alredy regist demuxer"));
}

TEST(Dispatcher, UnservedUrlOpensNothing)
{
    EXPECT_EQ(SVR_DEMUXER_Find("/x/unknown.zzz", nullptr), -1);
    void* handle = reinterpret_cast<void*>(0x1);
    LogCapture log(1);
    EXPECT_EQ(SVR_DEMUXER_Open("/x/unknown.zzz", nullptr, &handle), -1);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(SVR_DEMUXER_Open("/x/a.srt", nullptr, nullptr), -1);
    EXPECT_TRUE(log.Contains("invalid pFmtHandle param"));
}

TEST(Dispatcher, MP3IsNotServed)
{
    EXPECT_EQ(SVR_DEMUXER_Find("/music/song.mp3", nullptr), -1);
}

TEST(Dispatcher, ForwardersCheckTheHandle)
{
    FmtFrame frame;
    std::memset(&frame, 0, sizeof frame);
    FmtFileInfo* info = new FmtFileInfo;
    FmtHandle cleared{nullptr, nullptr};
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&cleared)}) {
        EXPECT_EQ(SVR_DEMUXER_FindStream(handle, 0, 0), 0);
        EXPECT_EQ(SVR_DEMUXER_GetInfo(handle, info), -1);
        EXPECT_EQ(SVR_DEMUXER_Read(handle, &frame), -1);
        EXPECT_EQ(SVR_DEMUXER_Free(handle, &frame), -1);
        EXPECT_EQ(SVR_DEMUXER_Invoke(handle, 0, nullptr), -1);
        EXPECT_EQ(SVR_DEMUXER_SeekPts(handle, 0, 0, 0), -1);
        EXPECT_EQ(SVR_DEMUXER_SeekPos(handle, 0, 0), int64_t{-1});
        EXPECT_EQ(SVR_DEMUXER_Close(handle), -1);
    }
    delete info;
}

// A descriptor with only some slots, reached through a handle made by hand,
// shows what forwarding does with empty slots and with the arguments.
int32_t g_s32SeenArg2 = -1;
int32_t RecordingFindStream(void* h, uint32_t u32Arg1, uint32_t u32Arg2)
{
    g_s32SeenArg2 = static_cast<int32_t>(u32Arg2);
    return u32Arg1 == 0 && h == reinterpret_cast<void*>(0x42) ? 0 : -1;
}
int32_t g_s32Closed = 0;
int32_t RecordingClose(void* h)
{
    g_s32Closed += h == reinterpret_cast<void*>(0x42);
    return -1;  // the dispatcher ignores it
}

TEST(Dispatcher, ForwardsWithPrivateHandleAndFreesOnClose)
{
    static FmtDescriptor partial{};
    partial.stDemuxerOps.fmt_find_stream = RecordingFindStream;
    partial.stDemuxerOps.fmt_close = RecordingClose;
    auto* handle = static_cast<FmtHandle*>(PLAYER_MALLOCZ(sizeof(FmtHandle)));
    handle->pstDescriptor = &partial;
    handle->hPrivate = reinterpret_cast<void*>(0x42);
    EXPECT_EQ(SVR_DEMUXER_FindStream(handle, 7, 9), 0);
    EXPECT_EQ(g_s32SeenArg2, 9);
    EXPECT_EQ(SVR_DEMUXER_SeekPos(handle, 0, 1), int64_t{-1});
    EXPECT_EQ(SVR_DEMUXER_Close(handle), 0);  // frees the handle: ASan checks it
    EXPECT_EQ(g_s32Closed, 1);
}

}  // namespace
