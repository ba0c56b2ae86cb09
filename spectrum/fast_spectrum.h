// The fast note spectrum: the same magnitudes, bit for bit, as NoteMagnitude
// with tables, measured with vector instructions across windows and on
// worker threads across blocks of windows. The second pass reads the first
// pass's magnitudes again instead of measuring twice.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion/conversion_state.h"
#include "platform/instruction_set.h"

namespace sorvanel {

// Measures complete windows firstWindow .. firstWindow + windowCount - 1 of
// the engine's wave for notes firstNote..lastNote (within 0..95) at `level`,
// on the calling thread, into out[w * noteCount + (note - firstNote)].
// Needs the engine's tables; returns true, or false when the tables do not
// hold the notes, a window is incomplete, the note range is empty or memory
// is short.
[[nodiscard]] bool MeasureWindowMagnitudes(const ConversionState& engine, SimdLevel level,
                                           std::uint64_t firstWindow, std::uint64_t windowCount,
                                           int firstNote, int lastNote, float* out);

// The magnitudes of one run's complete windows, for the analysed notes in
// rising order, measured ahead of the walk over the windows. The workers
// touch only the wave's samples and the tables, never the services; the
// caller keeps both alive until Stop.
class FastMagnitudes {
public:
    FastMagnitudes() = default;
    ~FastMagnitudes();
    FastMagnitudes(const FastMagnitudes&) = delete;
    FastMagnitudes& operator=(const FastMagnitudes&) = delete;

    // Prepares the run's first pass and starts the workers. The magnitudes
    // are kept for the second pass when they fit in maxKeptBytes and in
    // memory; otherwise a ring of blocks is measured again in the second
    // pass. Returns true, or false when this run needs the reference path
    // (no tables, no analysed note, or no memory for the working buffers).
    [[nodiscard]] bool Start(const ConversionState& engine,
                             std::uint64_t maxKeptBytes = UINT64_MAX);

    // The magnitudes of window `window` (counted from 0), waiting for them if
    // they are not measured yet; nullptr for the incomplete window at the
    // end. Windows are asked for in rising order within a pass; the pointer
    // stays valid until the next call.
    const float* Window(std::uint64_t window);

    // Starts the second pass at window 0: from the kept magnitudes, or by
    // measuring again when memory did not allow keeping them all.
    void Rewind();

    // Cancels the work ahead and waits for the workers. Safe to call twice.
    void Stop();

    int FirstNote() const { return firstNote_; }
    int NoteCount() const { return noteCount_; }
    // Whether every complete window's magnitudes are kept for the second pass.
    bool KeepsAll() const { return keepsAll_; }
    int WorkerCount() const { return static_cast<int>(workers_.size()); }
    SimdLevel Level() const { return level_; }

private:
    struct Worker {
        std::unique_ptr<float[]> scratch;
        std::unique_ptr<float[]> sumX;
        std::unique_ptr<float[]> sumY;
    };

    void Launch();
    void WorkerLoop(Worker& worker);
    // A task is one block of windows for one share of the notes.
    void MeasureTask(std::uint64_t task, Worker& worker);
    bool TaskClaimable() const;         // under mutex_
    void TaskDone(std::uint64_t task);  // under mutex_
    float* Row(std::uint64_t window) const;

    const std::uint8_t* samples_ = nullptr;
    const float* cosine_ = nullptr;
    const float* sine_ = nullptr;
    std::int32_t windowLength_ = 0;
    int firstNote_ = 0;
    int noteCount_ = 0;
    SimdLevel level_ = SimdLevel::Scalar;
    int blockWindows_ = 1;
    std::uint64_t completeWindows_ = 0;
    std::uint64_t blockCount_ = 0;
    int notesPerTask_ = 1;
    int tasksPerBlock_ = 1;
    std::uint64_t taskCount_ = 0;
    std::uint64_t slotCount_ = 0;  // blocks the storage holds at once
    std::uint64_t lookAhead_ = 0;  // blocks measured ahead of the walk at most
    int threadCount_ = 1;
    bool keepsAll_ = false;
    std::unique_ptr<float[]> storage_;  // slotCount * blockWindows rows of noteCount

    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable measured_;      // a block is done
    std::condition_variable walked_;        // the walk moved on, or a stop
    std::vector<std::uint64_t> slotBlock_;  // per slot: 1 + the block held, 0 none
    std::vector<int> tasksDone_;            // per slot: tasks of its next block done
    std::uint64_t nextTask_ = 0;
    std::uint64_t walkBlock_ = 0;
    bool cancel_ = false;

    std::vector<Worker> buffers_;  // one per worker; [0] also for the caller's own use
    std::vector<std::thread> workers_;
};

}  // namespace sorvanel
