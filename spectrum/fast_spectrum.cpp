// The fast spectrum's scheduler: blocks of windows and shares of notes
// measured on worker threads ahead of the walk, kept for the second pass.
#include "spectrum/fast_spectrum.h"

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>

#include "platform/thread_count.h"
#include "spectrum/note_spectrum.h"
#include "spectrum/note_tracker.h"
#include "spectrum/simd/spectrum_kernel.h"

namespace sorvanel {

namespace {

struct KernelChoice {
    simd::KernelFunction function;
    int blockWindows;
};

KernelChoice KernelFor(SimdLevel level)
{
    switch (level) {
#if defined(SORVANEL_SIMD_X86)
        case SimdLevel::Avx512:
            return {simd::MeasureBlockAvx512, simd::kAvx512BlockWindows};
        case SimdLevel::Avx2:
            return {simd::MeasureBlockAvx2, simd::kAvx2BlockWindows};
        case SimdLevel::Sse2:
            return {simd::MeasureBlockSse2, simd::kSse2BlockWindows};
#endif
        default:
            return {simd::MeasureBlockScalar, simd::kScalarBlockWindows};
    }
}

// Working buffers of one thread; false when memory is short.
bool AllocateWork(std::unique_ptr<float[]>& scratch, std::unique_ptr<float[]>& sumX,
                  std::unique_ptr<float[]>& sumY, int blockWindows, int noteCount)
{
    const auto block = static_cast<std::size_t>(blockWindows);
    scratch.reset(new (std::nothrow) float[block * simd::kSampleChunk]);
    sumX.reset(new (std::nothrow) float[block * static_cast<std::size_t>(noteCount)]);
    sumY.reset(new (std::nothrow) float[block * static_cast<std::size_t>(noteCount)]);
    return scratch && sumX && sumY;
}

// From the kernel's sums (note-major, windows in lanes) to rows of
// magnitudes (window-major, notes in order), rowLength apart.
void StoreMagnitudes(const float* sumX, const float* sumY, int blockWindows, int windowCount,
                     int noteCount, float* rows, std::size_t rowLength)
{
    const auto block = static_cast<std::size_t>(blockWindows);
    for (int w = 0; w < windowCount; ++w) {
        float* row = rows + static_cast<std::size_t>(w) * rowLength;
        for (int k = 0; k < noteCount; ++k) {
            const std::size_t at =
                static_cast<std::size_t>(k) * block + static_cast<std::size_t>(w);
            row[k] = MagnitudeOfSums(sumX[at], sumY[at]);
        }
    }
}

}  // namespace

bool MeasureWindowMagnitudes(const ConversionState& engine, SimdLevel level,
                             std::uint64_t firstWindow, std::uint64_t windowCount, int firstNote,
                             int lastNote, float* out)
{
    firstNote = std::max(firstNote, 0);
    lastNote = std::min(lastNote, kNoteCount - 1);
    if (!engine.run.wave || !engine.run.tables.Holds(firstNote) ||
        !engine.run.tables.Holds(lastNote) || firstNote > lastNote)
        return false;
    const auto n = static_cast<std::uint64_t>(engine.run.windowLength);
    if ((firstWindow + windowCount) * n > engine.run.wave->dataSize) return false;

    const KernelChoice kernel = KernelFor(ResolveSimdLevel(level));
    const int noteCount = lastNote - firstNote + 1;
    std::unique_ptr<float[]> scratch, sumX, sumY;
    if (!AllocateWork(scratch, sumX, sumY, kernel.blockWindows, noteCount)) return false;
    simd::KernelJob job;
    job.windowLength = engine.run.windowLength;
    job.cosine = engine.run.tables.Cosine();
    job.sine = engine.run.tables.Sine();
    job.firstNote = firstNote;
    job.noteCount = noteCount;
    job.scratch = scratch.get();
    job.sumX = sumX.get();
    job.sumY = sumY.get();
    for (std::uint64_t done = 0; done < windowCount;) {
        const auto count = static_cast<int>(std::min<std::uint64_t>(
            windowCount - done, static_cast<std::uint64_t>(kernel.blockWindows)));
        job.samples = engine.run.wave->Samples() + (firstWindow + done) * n;
        job.windowCount = count;
        kernel.function(job);
        StoreMagnitudes(sumX.get(), sumY.get(), kernel.blockWindows, count, noteCount,
                        out + done * static_cast<std::uint64_t>(noteCount),
                        static_cast<std::size_t>(noteCount));
        done += static_cast<std::uint64_t>(count);
    }
    return true;
}

FastMagnitudes::~FastMagnitudes()
{
    Stop();
}

bool FastMagnitudes::Start(const ConversionState& engine, std::uint64_t maxKeptBytes)
{
    Stop();
    firstNote_ = FirstAnalysedNote(engine.settings);
    const int lastNote = LastAnalysedNote(engine.settings);
    if (!engine.run.wave || !engine.run.tables.Holds(firstNote_) ||
        !engine.run.tables.Holds(lastNote) || firstNote_ > lastNote || engine.run.windowLength < 1)
        return false;
    noteCount_ = lastNote - firstNote_ + 1;
    samples_ = engine.run.wave->Samples();
    cosine_ = engine.run.tables.Cosine();
    sine_ = engine.run.tables.Sine();
    windowLength_ = engine.run.windowLength;
    level_ = ResolveSimdLevel(engine.choices.simdLevel);
    blockWindows_ = KernelFor(level_).blockWindows;
    completeWindows_ = engine.run.wave->dataSize / static_cast<std::uint64_t>(windowLength_);
    const auto block = static_cast<std::uint64_t>(blockWindows_);
    blockCount_ = (completeWindows_ + block - 1) / block;

    // The caller's own thread counts as one: it measures while it waits for
    // its window. The others are workers; never more threads than blocks.
    threadCount_ = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(ThreadCountFor(engine.choices.threads)),
                                std::max<std::uint64_t>(blockCount_, 1)));
    // With helpers, a block's notes are shared out in tasks of at most about
    // kTaskWork note-samples, so that long windows still give short tasks:
    // the caller's wait for its window, and the work it takes on meanwhile,
    // stay short between two polls. Alone, the caller measures whole blocks.
    constexpr std::uint64_t kTaskWork = 6u << 20;
    const std::uint64_t blockWork =
        block * static_cast<std::uint64_t>(windowLength_) * static_cast<std::uint64_t>(noteCount_);
    const std::uint64_t shares =
        threadCount_ < 2 ? 1
                         : std::min<std::uint64_t>((blockWork + kTaskWork - 1) / kTaskWork,
                                                   static_cast<std::uint64_t>(noteCount_));
    notesPerTask_ =
        static_cast<int>((static_cast<std::uint64_t>(noteCount_) + shares - 1) / shares);
    tasksPerBlock_ = (noteCount_ + notesPerTask_ - 1) / notesPerTask_;
    taskCount_ = blockCount_ * static_cast<std::uint64_t>(tasksPerBlock_);

    buffers_.clear();
    buffers_.resize(static_cast<std::size_t>(threadCount_));
    for (Worker& w : buffers_) {
        if (!AllocateWork(w.scratch, w.sumX, w.sumY, blockWindows_, notesPerTask_)) {
            buffers_.clear();
            return false;
        }
    }

    // Enough blocks ahead for the others to go on while one thread is slow
    // (the machine may be busy with other work), yet few enough that a stop
    // wastes little work. A stop waits only for the tasks in hand.
    lookAhead_ = static_cast<std::uint64_t>(4 * threadCount_);
    const std::uint64_t rowFloats = block * static_cast<std::uint64_t>(noteCount_);
    keepsAll_ = false;
    const std::uint64_t keptFloats = std::max<std::uint64_t>(blockCount_, 1) * rowFloats;
    storage_.reset();
    // The bound on size_t keeps a huge wave from wrapping the size on a
    // 32-bit build.
    if (keptFloats <= maxKeptBytes / sizeof(float) &&
        keptFloats <= std::numeric_limits<std::size_t>::max() / sizeof(float))
        storage_.reset(new (std::nothrow) float[keptFloats]);
    if (storage_) {
        keepsAll_ = true;
        slotCount_ = std::max<std::uint64_t>(blockCount_, 1);
    } else {
        // Only a ring of blocks: the second pass measures again.
        slotCount_ = lookAhead_ + 1;
        storage_.reset(new (std::nothrow) float[slotCount_ * rowFloats]);
        if (!storage_) {
            buffers_.clear();
            return false;
        }
        lookAhead_ = slotCount_;
    }
    Launch();
    return true;
}

void FastMagnitudes::Launch()
{
    slotBlock_.assign(static_cast<std::size_t>(slotCount_), 0);
    tasksDone_.assign(static_cast<std::size_t>(slotCount_), 0);
    nextTask_ = 0;
    walkBlock_ = 0;
    cancel_ = false;
    if (threadCount_ < 2) return;
    // The caller's thread is one of the threads: it measures while it waits.
    for (std::size_t i = 1; i < buffers_.size(); ++i) {
        Worker& w = buffers_[i];
        // A thread that cannot be started leaves its share to the others,
        // or to the caller's own thread when none started.
        try {
            workers_.emplace_back([this, &w] { WorkerLoop(w); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

void FastMagnitudes::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
    }
    walked_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void FastMagnitudes::Rewind()
{
    // Every block was walked, so the workers have finished or are about to.
    Stop();
    if (keepsAll_) {
        std::lock_guard<std::mutex> lock(mutex_);
        walkBlock_ = 0;
        return;
    }
    Launch();
}

float* FastMagnitudes::Row(std::uint64_t window) const
{
    const auto block = static_cast<std::uint64_t>(blockWindows_);
    const std::uint64_t slot = (window / block) % slotCount_;
    return storage_.get() +
           (slot * block + window % block) * static_cast<std::uint64_t>(noteCount_);
}

void FastMagnitudes::MeasureTask(std::uint64_t task, Worker& worker)
{
    const auto block = static_cast<std::uint64_t>(blockWindows_);
    const std::uint64_t first = task / static_cast<std::uint64_t>(tasksPerBlock_) * block;
    const int noteOffset =
        static_cast<int>(task % static_cast<std::uint64_t>(tasksPerBlock_)) * notesPerTask_;
    const auto count = static_cast<int>(std::min(block, completeWindows_ - first));
    simd::KernelJob job;
    job.samples = samples_ + first * static_cast<std::uint64_t>(windowLength_);
    job.windowLength = windowLength_;
    job.windowCount = count;
    job.cosine = cosine_;
    job.sine = sine_;
    job.firstNote = firstNote_ + noteOffset;
    job.noteCount = std::min(notesPerTask_, noteCount_ - noteOffset);
    job.scratch = worker.scratch.get();
    job.sumX = worker.sumX.get();
    job.sumY = worker.sumY.get();
    KernelFor(level_).function(job);
    StoreMagnitudes(job.sumX, job.sumY, blockWindows_, count, job.noteCount,
                    Row(first) + noteOffset, static_cast<std::size_t>(noteCount_));
}

bool FastMagnitudes::TaskClaimable() const
{
    return nextTask_ < taskCount_ &&
           nextTask_ / static_cast<std::uint64_t>(tasksPerBlock_) < walkBlock_ + lookAhead_;
}

void FastMagnitudes::TaskDone(std::uint64_t task)
{
    const std::uint64_t block = task / static_cast<std::uint64_t>(tasksPerBlock_);
    const auto slot = static_cast<std::size_t>(block % slotCount_);
    if (++tasksDone_[slot] == tasksPerBlock_) {
        tasksDone_[slot] = 0;
        slotBlock_[slot] = block + 1;
    }
}

void FastMagnitudes::WorkerLoop(Worker& worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        walked_.wait(lock,
                     [this] { return cancel_ || nextTask_ >= taskCount_ || TaskClaimable(); });
        if (cancel_ || nextTask_ >= taskCount_) return;
        const std::uint64_t task = nextTask_++;
        lock.unlock();
        MeasureTask(task, worker);
        lock.lock();
        TaskDone(task);
        measured_.notify_all();
    }
}

const float* FastMagnitudes::Window(std::uint64_t window)
{
    if (window >= completeWindows_) return nullptr;
    const std::uint64_t block = window / static_cast<std::uint64_t>(blockWindows_);
    const auto slot = static_cast<std::size_t>(block % slotCount_);
    if (workers_.empty()) {
        if (slotBlock_[slot] != block + 1) {
            const auto tasks = static_cast<std::uint64_t>(tasksPerBlock_);
            for (std::uint64_t t = block * tasks; t < (block + 1) * tasks; ++t)
                MeasureTask(t, buffers_[0]);
            slotBlock_[slot] = block + 1;
        }
        walkBlock_ = block;
        return Row(window);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (block != walkBlock_) {
        walkBlock_ = block;
        walked_.notify_all();
    }
    // While its window is measured elsewhere, this thread takes a task of
    // its own rather than sleep; that delays its next poll by one task at
    // most.
    while (slotBlock_[slot] != block + 1) {
        if (TaskClaimable()) {
            const std::uint64_t task = nextTask_++;
            lock.unlock();
            MeasureTask(task, buffers_[0]);
            lock.lock();
            TaskDone(task);
        } else {
            measured_.wait(lock);
        }
    }
    return Row(window);
}

}  // namespace sorvanel
