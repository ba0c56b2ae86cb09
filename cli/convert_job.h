// One conversion of the converter: a sound file into its MIDI file (and its
// picture), with every message through the given services, and what came of
// it for the exit status and the report.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "cli/convert_options.h"
#include "conversion/table_cache.h"
#include "midi/track_recorder.h"
#include "neural/model.h"
#include "neural/network.h"
#include "neural/stream_events.h"
#include "platform/console_services.h"
#include "settings/analysis_settings.h"
#include "tempo/beat_tracker.h"

namespace sorvanel {

// The converter's name, at the head of its own lines.
inline constexpr const char* kProgram = "sorvanel-convert";

// Exit statuses; the numbers are the program's exit codes. Plain (not
// scoped) so that one converts to the int that main returns.
enum ExitStatus : int {
    kExitWritten = 0,     // the run completed and the MIDI file was written
    kExitFailed = 1,      // the run failed or was stopped
    kExitUsage = 2,       // bad usage
    kExitNotWritten = 3,  // completed, but no file was written
};
inline constexpr int kExitStatusCount = 4;

// The statuses from the best to the worst: a batch ends with the worst of
// its files'.
inline constexpr std::array<ExitStatus, kExitStatusCount> kExitStatusesBestFirst = {
    kExitWritten, kExitNotWritten, kExitFailed, kExitUsage};

// The worse of two statuses, by kExitStatusesBestFirst.
ExitStatus WorseStatus(ExitStatus a, ExitStatus b);

// How many files ended with each status, indexed by the status.
using StatusCounts = std::array<int, kExitStatusCount>;

// What every conversion of one command line shares.
struct JobSetup {
    const ConvertOptions& options;
    const AnalysisSettings& settings;  // the steps applied, normalised
    int engineThreads = 1;             // the fast engine's threads for one conversion
    // A stop in the second pass writes the events so far (a single file, as
    // the stop button promises), or nothing (a batch, which leaves no
    // partial files behind).
    bool writeWhenStopped = true;
    // The neural analysis' network, loaded once for all the files; set when
    // options.analysis is Neural.
    const neural::Model* model = nullptr;
    // Its computation, built once for all the files (with the model).
    const neural::Network* network = nullptr;
    // The spectrum's tables, shared by the files of one rate and tempo.
    SineCosineTableCache* tables = nullptr;
    // A single neural conversion's live output: every event as soon as it
    // is decided (null: none).
    neural::LiveEventSink* live = nullptr;
    // For INPUT -: asked while the stream is silent; true ends it there.
    std::function<bool()> streamStop = {};
};

struct JobResult {
    std::string input;
    std::string output;
    std::string picture;  // the picture written, if any
    ExitStatus status = kExitFailed;
    bool written = false;          // the MIDI file was written (also after a stop)
    double durationSeconds = 0.0;  // of the sound; 0 when it was not read
    std::array<ChannelCounts, kChannelCount> counts{};
    int notesLeftOut = 0;  // notes found that no channel's range holds
    // A stop that wrote the notes found so far, and how far the sound had
    // come then.
    bool stoppedWithFile = false;
    double stoppedAtSeconds = 0.0;
    double seconds = 0.0;    // the time the conversion took
    bool tempoAuto = false;  // the tempo was to be found in the wave
    tempo::BeatTrack beats;  // what was found
};

// Converts input into output (and the picture into picturePath when it is
// not empty), showing every message and line through services.
[[nodiscard]] JobResult ConvertFile(const JobSetup& setup, const std::string& input,
                                    const std::string& output, const std::string& picturePath,
                                    LineServices& services);

// "12 notes outside every channel's range were left out".
std::string NotesLeftOutText(int notes);

// The report of one file as one line of JSON: input, output, status,
// messages, duration, the notes and events of each channel used, the notes
// left out (when there are any), seconds; with --tempo auto the tempo found
// (median beats a minute, the beats' count, the beats a bar or null).
std::string JsonReport(const JobResult& result, const std::vector<std::string>& messages);

}  // namespace sorvanel
