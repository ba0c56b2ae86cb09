// The neural analysis of a recording while it is made: the samples handed
// on by the wave device go to a conversion on a thread of its own, whose
// notes show in a picture as they are decided and go to a MIDI port; when
// the recording ends, the conversion reads the last samples and writes the
// MIDI file, the same bytes as the Analyse command gives on the recorded
// wave with the same settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "conversion/conversion_state.h"
#include "neural/model.h"
#include "neural/pitch_bend.h"
#include "picture/record/picture_record.h"
#include "platform/midi_port.h"
#include "platform/services.h"
#include "settings/analysis_settings.h"

namespace sorvanel {

// The live picture shows at least this much time across, the newest at its
// right edge.
inline constexpr double kLiveSecondsShown = 10.0;

// What the run asked of its services while nobody could answer: replayed
// by the caller on the user-interface thread, in order.
struct DeferredMessage {
    bool beep = false;  // a beep, or else a box
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
};

// What a live run leaves once the recording has ended.
struct LiveOutcome {
    bool completed = false;  // the file was written (see the messages otherwise)
    std::vector<DeferredMessage> messages;
    // The whole picture, as the Analyse command would have it (the note
    // activations, the notes written, the beats found).
    picture::PictureRecord picture;
    bool portFailed = false;  // the MIDI port stopped taking the notes
};

// What a live run starts from: copies of the main window's settings and
// choices at the recording's start.
struct LiveRecordingSetup {
    const neural::Model* model = nullptr;  // kept by the caller for the run's life
    AnalysisSettings settings;
    RunChoices choices;          // its picture and table cache are not used
    bool beatsFromWave = false;  // the file's tempo map follows the beats found
    // The file's pitch bends (the live events carry none).
    neural::BendMode bends = neural::BendMode::Off;
    std::unique_ptr<MidiOutputPort> port;  // may be null: no live MIDI output
    std::filesystem::path midiPath;
    std::string pictureTitle;  // the whole picture's title
};

class LiveRecording {
public:
    LiveRecording();
    ~LiveRecording();  // abandons a run still going
    LiveRecording(const LiveRecording&) = delete;
    LiveRecording& operator=(const LiveRecording&) = delete;

    // Starts the run on its own thread. False when no thread (or memory)
    // can be had; nothing runs then.
    [[nodiscard]] bool Start(LiveRecordingSetup setup);
    bool Running() const;

    // The recording's next samples: unsigned 8-bit mono at kRecordSampleRate.
    void Push(std::span<const std::uint8_t> samples);

    // The notes decided so far over the time recorded so far (at least
    // kLiveSecondsShown across), in the rows and columns of the neural
    // analysis' picture, without levels; empty record when nothing runs.
    picture::PictureRecord PictureSoFar() const;
    // Note-ons decided so far.
    int NotesSoFar() const;

    // The recording has ended: the run reads what is left, writes the file
    // and ends. Waits for it; returns its outcome (an empty one when
    // nothing ran).
    LiveOutcome Finish();
    // Ends the run at once without a file (the program closes).
    void Abandon();

    struct Run;  // the state the run's thread shares

private:
    std::unique_ptr<Run> run_;
};

}  // namespace sorvanel
