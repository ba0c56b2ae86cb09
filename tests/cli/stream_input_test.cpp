// The standard input's stream on a pipe: whole frames handed on as soon as
// they come (a live analysis must not wait for a block to fill), a frame cut
// short at the end, and a stop while the stream is silent.
#include "cli/stream_input.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// A 16-bit stereo wave's header as a recorder writes it into a pipe: the
// lengths unknown.
Bytes StreamHeader()
{
    Bytes riff = Riff({Chunk("fmt ", FmtBody(22050, 16, 2)), Chunk("data", {})});
    for (std::size_t at : {std::size_t{4}, riff.size() - 4})
        for (int i = 0; i < 4; ++i) riff[at + static_cast<std::size_t>(i)] = 0xFF;
    return riff;
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void Write(const Bytes& bytes)
    {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseWriter()
    {
        close(fds[1]);
        fds[1] = -1;
    }
};

TEST(StreamSoundSource, HandsOnTheFramesThatCameAndLeavesACutFrameOut)
{
    Pipe p;
    p.Write(StreamHeader());
    // Three frames (left, right): 0.5 and -0.25, then 0.25 and 0.25, then 0 and 0.5; and a
    // byte of a fourth.
    p.Write({0x00, 0x40, 0x00, 0xE0, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x40, 0x11});
    StreamSoundSource source;
    std::string problem;
    ASSERT_TRUE(source.Open(p.fds[0], {}, problem)) << problem;
    EXPECT_EQ(source.SampleRate(), 22050);
    // The pipe stays open: the read must not wait for more.
    float out[4096];
    const std::size_t got = source.Read(out, 4096);
    ASSERT_EQ(got, 3u);
    EXPECT_FLOAT_EQ(out[0], 0.125f);
    EXPECT_FLOAT_EQ(out[1], 0.25f);
    EXPECT_FLOAT_EQ(out[2], 0.25f);
    EXPECT_EQ(source.HowItEnded(), StreamSoundSource::Ending::Open);
    p.CloseWriter();
    EXPECT_EQ(source.Read(out, 4096), 0u);
    EXPECT_EQ(source.HowItEnded(), StreamSoundSource::Ending::CutFrame);
}

TEST(StreamSoundSource, AStopWhileTheStreamIsSilentEndsIt)
{
    Pipe p;
    p.Write(StreamHeader());
    p.Write({0x00, 0x40, 0x00, 0x40});  // one frame, then silence
    std::atomic<bool> stop{false};
    StreamSoundSource source;
    std::string problem;
    ASSERT_TRUE(source.Open(
        p.fds[0], [&stop] { return stop.load(); }, problem))
        << problem;
    std::thread later([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    float out[16];
    EXPECT_EQ(source.Read(out, 16), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source.Read(out, 16), 0u);
    later.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(source.HowItEnded(), StreamSoundSource::Ending::Stopped);
}

}  // namespace
}  // namespace sorvanel
#endif
