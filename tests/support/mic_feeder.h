// The test sound server's microphone (tools/start_test_sound_server.sh): its
// pipe, and a feeder that writes samples into it at their real rate from a
// thread of its own while the test pumps the event loop. POSIX only.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_memory.h"

namespace sorvanel::fixtures {

// The pipe that the test sound server's microphone reads, or empty.
inline std::string MicFifo()
{
    const char* fifo = std::getenv("SORVANEL_MIC_FIFO");
    return fifo ? fifo : "";
}

// Writes 8-bit samples into the pipe in 20 ms slices at kRecordSampleRate.
class MicFeeder {
public:
    MicFeeder(const std::string& fifo, std::vector<std::uint8_t> samples)
        : samples_(std::move(samples))
    {
        fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~MicFeeder() { Join(); }
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;
    bool Ok() const { return fd_ >= 0; }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void Run()
    {
        const std::size_t slice = kRecordSampleRate / 50;  // 20 ms
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < samples_.size(); at += slice) {
            std::size_t count = std::min(slice, samples_.size() - at);
            const std::uint8_t* p = samples_.data() + at;
            while (count > 0) {
                const ssize_t n = ::write(fd_, p, count);
                if (n > 0) {
                    p += n;
                    count -= static_cast<std::size_t>(n);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
    std::vector<std::uint8_t> samples_;
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace sorvanel::fixtures

#endif
