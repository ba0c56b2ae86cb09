// A sound stream on a file descriptor (the converter's standard input), read
// by libsndfile as it arrives: a WAV stream whose header gives no lengths
// (0xFFFFFFFF, as recorders writing to a pipe leave them) or any other
// stream libsndfile reads without seeking. Each read hands on the whole
// frames that have come, without waiting for a full block, so that a live
// analysis sees the sound as soon as it is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "neural/sample_source.h"

namespace sorvanel {

// Reads `fd` to its end (or until `stop` says so) into `bytes`. A RIFF
// header's lengths that the stream did not know (0xFFFFFFFF, or more than
// came) are set to what came, so that the bytes read as the file of the same
// samples would. False with the reason in `problem` when reading failed or
// memory ran out.
[[nodiscard]] bool ReadWholeStream(int fd, const std::function<bool()>& stop,
                                   std::vector<std::uint8_t>& bytes, std::string& problem);

class StreamSoundSource final : public neural::SampleSource {
public:
    // Polled about every 40 ms while the stream is silent; true ends the
    // input there, as if the stream had ended.
    using StopCheck = std::function<bool()>;

    StreamSoundSource();
    ~StreamSoundSource() override;
    StreamSoundSource(const StreamSoundSource&) = delete;
    StreamSoundSource& operator=(const StreamSoundSource&) = delete;

    // Reads the stream's header from `fd` (left open). False with
    // libsndfile's reason in `problem` (also for no sample rate or channels,
    // or a stream that ended or was stopped before its header was whole).
    [[nodiscard]] bool Open(int fd, StopCheck stop, std::string& problem);

    int SampleRate() const override;
    std::size_t Read(float* out, std::size_t count) override;

    // "WAV, Signed 16 bit PCM, 2 channels, 44100 Hz".
    std::string Describe() const;

    // How the stream ended, once Read returned 0.
    enum class Ending {
        Open,       // not yet ended
        End,        // the stream ended between two frames
        CutFrame,   // it ended inside a frame, whose bytes were left out
        Stopped,    // the stop check asked for it
        ReadError,  // the descriptor failed
        Header,     // the header's own length was reached, and more came after it
    };
    Ending HowItEnded() const;

    struct Stream;  // the state libsndfile's callbacks reach

private:
    std::unique_ptr<Stream> stream_;
};

}  // namespace sorvanel
