// The converter's batch: planning the files, sharing the cores, running the
// jobs, reporting each file and the whole.
#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/decode_input.h"
#include "platform/utf8_path.h"

namespace sorvanel {

namespace {

namespace fs = std::filesystem;

// Turns the names of a command line into a list of input and output pairs, converts them on a pool
// of threads, and reports each result and a total. PlanBatch settles the items and marks clashes
// before anything runs, ShareCores divides the cores, and RunBatch takes both. In RunBatch the
// workers claim items by index and queue finished results, while the calling thread alone prints,
// draws the bar and watches for interrupts. One mutex guards the claim index, the list of running
// jobs and the result queue; an atomic flag carries the stop to the jobs.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// The services of one job in a batch: its lines are kept for its report,
// its progress is a fraction the batch reads, and the batch's stop reaches
// it as one key press on the stop button.
class JobServices final : public LineServices {
public:
    // Keeps a reference, so the flag must outlive the job; RunBatch declares it before any worker
    // starts and joins the workers before it returns.
    explicit JobServices(const std::atomic<bool>& stop) : stop_(stop) {}

    // Returns a copy made under the lock, so the caller holds nothing that a later Keep could
    // change.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Read by the reporting thread while the job runs, hence the atomic. Relaxed order is enough
    // because no other data is published through this value.
    double Fraction() const { return fraction_.load(std::memory_order_relaxed); }

    void Note(std::string_view line) override { Keep(line); }
    // A batch has nobody to answer a box, so its text becomes one more line of the file's report;
    // the title and the icon are dropped.
    void ShowMessageBox(std::string_view text, std::string_view, MessageIcon) override
    {
        Keep(text);
    }
    // The stop has been asked for already: the answer is OK, quietly.
    bool AskOkCancel(std::string_view, std::string_view) override { return true; }
    void Beep() override {}
    void ShowProgress(std::int64_t count) override
    {
        const std::int64_t done = ProgressDone(count, total_);
        // Nothing is stored until a total is known, which also keeps the division away from zero;
        // the fraction stays at 0.0 until then.
        if (total_ > 0)
            fraction_.store(static_cast<double>(done) / total_, std::memory_order_relaxed);
    }
    StopInput TakeStopButtonInput() override
    {
        // The shared flag stays set once the batch stops, so stopTaken_ turns it into a single key
        // press: the first call after the stop returns Key, later ones None.
        if (stopTaken_ || !stop_.load(std::memory_order_relaxed)) return StopInput::None;
        stopTaken_ = true;
        return StopInput::Key;
    }
    void PassOnStopButtonInput() override {}
    void SetCursorShape(CursorShape) override {}

private:
    void Keep(std::string_view line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // OneLine is applied on the way in, since Describe joins the kept lines into one console
        // line.
        lines_.push_back(OneLine(line));
    }

    const std::atomic<bool>& stop_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<double> fraction_{0.0};
    std::int64_t total_ = 0;
    bool stopTaken_ = false;
};

// The sound files below a folder, sorted by path, and the count of the
// other files; unreadable subfolders are passed over, links to folders not
// followed.
std::vector<fs::path> SoundFilesIn(const fs::path& folder, int& leftOut)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // If the folder cannot be opened, ec is set and the loop below does not run, so the result is
    // an empty list rather than an exception.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests: a single entry whose kind cannot be
        // read is skipped and the walk goes on.
        std::error_code kindError;
        if (!it->is_regular_file(kindError)) continue;
        if (IsSoundFileName(it->path()))
            files.push_back(it->path());
        else
            ++leftOut;
    }
    // Directory order is unspecified. Sorting makes the order of conversion repeatable, and with
    // it which of two inputs wins a shared output name in PlanBatch.
    std::sort(files.begin(), files.end());
    return files;
}

// Builds the console line from the status and then the job's kept lines, joined by semicolons. Two
// notes written to a.mid with no messages give "a.wav -> a.mid (2 notes)" after the program's
// name.
std::string Describe(const JobResult& r, const std::vector<std::string>& lines)
{
    int notes = 0;
    for (const ChannelCounts& c : r.counts) notes += c.notes;
    std::string text = std::string(kProgram) + ": " + r.input;
    switch (r.status) {
        case kExitWritten:
            text += " -> " + r.output + " (" + std::to_string(notes) +
                    (notes == 1 ? " note" : " notes") + ")";
            break;
        case kExitNotWritten:
            text += ": no MIDI file";
            break;
        case kExitUsage:
            text += ": not converted";
            break;
        default:
            text += ": failed";
            break;
    }
    // The file's line has the program's name at its head already.
    const std::string head = std::string(kProgram) + ": ";
    if (!lines.empty()) {
        text += ": ";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string_view line = lines[i];
            if (line.starts_with(head)) line.remove_prefix(head.size());
            text += (i ? "; " : "") + std::string(line);
        }
    }
    return text;
}

}  // namespace

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    // On an error, as when one of the paths does not exist, this gives false and the comparison of
    // spelled-out paths below decides.
    if (fs::equivalent(a, b, ec)) return true;
    // The output need not exist yet: compare the spelled-out paths too.
    const auto ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

bool IsBatch(const ConvertOptions& options)
{
    if (!options.outputDir.empty() || options.names.size() > 2) return true;
    std::error_code ec;
    for (const std::string& name : options.names)
        if (fs::is_directory(PathFromUtf8(name), ec)) return true;
    // Two names are the ambiguous case. With "a.wav b.wav" and b.wav on disk this is a batch of
    // two; if b.wav does not exist, it is taken as the output name of a single conversion.
    if (options.names.size() == 2) {
        const fs::path second = PathFromUtf8(options.names[1]);
        return fs::is_regular_file(second, ec) && IsSoundFileName(second);
    }
    return false;
}

BatchPlan PlanBatch(const ConvertOptions& options)
{
    BatchPlan plan;
    // Every early exit goes through here, so a plan with a problem holds no items. The count in
    // leftOut is kept.
    const auto fail = [&plan](std::string problem, ExitStatus status) {
        plan.items.clear();
        plan.problem = std::move(problem);
        plan.problemStatus = status;
        return std::move(plan);
    };
    const std::string_view pictureExtension = BesidePictureExtension(options.picture);
    if (!options.picture.empty() && pictureExtension.empty()) {
        return fail("--picture " + options.picture +
                        " names one file; give png or svg to draw each input's picture beside "
                        "its MIDI file",
                    kExitUsage);
    }
    const fs::path outputDir = PathFromUtf8(options.outputDir);
    if (!options.outputDir.empty()) {
        std::error_code ec;
        fs::create_directories(outputDir, ec);
        std::error_code kindError;
        // The folder's presence decides, not the result of create_directories, so a folder that
        // exists already passes.
        if (!fs::is_directory(outputDir, kindError)) {
            // create_directories reports no error for an existing file.
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            return fail(
                "the output folder " + options.outputDir + " cannot be made: " + ec.message(),
                kExitFailed);
        }
    }
    // Each input with the folder it was found in (empty when given itself).
    std::vector<std::pair<fs::path, fs::path>> inputs;
    for (const std::string& name : options.names) {
        const fs::path path = PathFromUtf8(name);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            for (const fs::path& file : SoundFilesIn(path, plan.leftOut))
                inputs.emplace_back(file, path);
        } else if (fs::exists(path, ec)) {
            inputs.emplace_back(path, fs::path());
        } else {
            // One wrong name refuses the whole plan, before any file has been converted.
            return fail("no such file or folder: " + name, kExitUsage);
        }
    }
    std::map<fs::path, std::string> taken;  // output -> the input that has it
    for (const auto& [input, folder] : inputs) {
        BatchItem item;
        item.input = Utf8FromPath(input);
        fs::path output;
        if (options.outputDir.empty()) {
            output = input;
        } else if (folder.empty()) {
            output = outputDir / input.filename();
        } else {
            // Keeps the folders below the one given: in/x/b.wav found under "in" with output
            // folder "out" becomes out/x/b.mid. A file named directly goes straight into the
            // output folder.
            output = outputDir / input.lexically_relative(folder);
        }
        output.replace_extension(".mid");
        item.output = Utf8FromPath(output);
        if (!pictureExtension.empty()) item.picture = WithExtension(item.output, pictureExtension);
        // Normalised so that two spellings such as out/./a.mid and out/a.mid meet in the map as
        // one key.
        const fs::path key = output.lexically_normal();
        // Clashes mark the one item and leave the rest of the plan going. An output that would be
        // its own input is not entered in the map, so it does not block a later file.
        if (SameFile(input, output)) {
            item.problem = "the output " + item.output + " would overwrite the input";
            item.problemStatus = kExitUsage;
        } else if (const auto it = taken.find(key); it != taken.end()) {
            // The first input keeps the name: song.wav and then song.flac both lead to song.mid,
            // and the second is marked. Its status stays at BatchItem's default, kExitFailed.
            item.problem = "the output " + item.output + " is also that of " + it->second;
        } else {
            taken.emplace(key, item.input);
        }
        plan.items.push_back(std::move(item));
    }
    if (plan.items.empty()) return fail("no sound file found in the names given", kExitUsage);
    return plan;
}

BatchShares ShareCores(int files, int cores, int requestedJobs, int requestedThreads)
{
    cores = std::max(cores, 1);
    BatchShares shares;
    // With 3 files on 8 cores and no requests, jobs is 3 and each gets 8 / 3 = 2 threads; with 20
    // files it is 8 jobs of 1 thread.
    shares.jobs = requestedJobs > 0 ? requestedJobs : std::min(std::max(files, 1), cores);
    // More jobs than files would leave threads idle and shrink each job's share: 8 requested for 2
    // files on 8 cores becomes 2 jobs of 4 threads. The result is at least 1, so the division
    // below is defined.
    shares.jobs = std::min(shares.jobs, std::max(files, 1));
    shares.threadsPerJob =
        requestedThreads > 0 ? requestedThreads : std::max(1, cores / shares.jobs);
    return shares;
}

ExitStatus RunBatch(const std::vector<BatchItem>& items, const JobSetup& setup, BatchShares shares,
                    ConsoleServices& console, std::FILE* out, int leftOut)
{
    const auto start = std::chrono::steady_clock::now();
    // Interrupts are compared with this starting count, so one that came before the batch does not
    // stop it.
    const int interruptsBefore = console.Interrupts();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t next = 0;
    std::vector<JobServices*> running;
    std::vector<std::pair<JobResult, std::vector<std::string>>> done;  // not yet reported
    std::size_t doneCount = 0;

    // The files of one rate and tempo share the spectrum's tables.
    SineCosineTableCache tables;
    JobSetup jobSetup = setup;
    jobSetup.tables = &tables;
    jobSetup.engineThreads = shares.threadsPerJob;
    // A file caught by the stop is then not written, as the stopping message tells the user.
    jobSetup.writeWhenStopped = false;

    auto worker = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The stop test and the claim share one lock. As the stop is also set under it,
                // next is final from then on, and the reporting loop relies on that.
                if (stop.load() || next >= items.size()) return;
                index = next++;
            }
            const BatchItem& item = items[index];
            // Lives on this worker's stack for one file only. Its pointer is in running only
            // during ConvertFile and must be taken out before this scope ends, or the progress
            // loop would read a dead object.
            JobServices services(stop);
            JobResult result;
            // An item marked in planning skips the conversion but still yields a result, so it is
            // reported and counted like the others.
            if (!item.problem.empty()) {
                result.input = item.input;
                result.output = item.output;
                result.status = item.problemStatus;
                services.Note(item.problem);
            } else {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    running.push_back(&services);
                }
                if (!setup.options.outputDir.empty()) {
                    // The folders below the output folder, as below the
                    // input's; made only now, so that a batch that fails
                    // before it starts leaves none.
                    std::error_code ec;
                    fs::create_directories(PathFromUtf8(item.output).parent_path(), ec);
                }
                result = ConvertFile(jobSetup, item.input, item.output, item.picture, services);
                // Released at the end of this block, before the same mutex is locked again below;
                // it is not recursive.
                std::lock_guard<std::mutex> lock(mutex);
                running.erase(std::find(running.begin(), running.end(), &services));
            }
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace_back(std::move(result), services.Lines());
            finished.notify_all();
        }
    };

    std::vector<std::thread> threads;
    for (int j = 0; j < shares.jobs; ++j) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the started ones share the work
        }
    }
    // Everything is then finished before the loop below starts, and that loop only reports.
    if (threads.empty()) worker();  // no thread at all: one after another here

    ExitStatus worst = kExitWritten;
    int notesLeftOut = 0;
    StatusCounts counts{};
    console.SetProgressBar(!setup.options.quiet);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // No predicate is needed: each round looks at the shared state afresh, so a spurious or
        // missed wake-up costs at most one period. The timeout also sets how often interrupts are
        // checked and the bar is redrawn.
        finished.wait_for(lock, kProgressPeriod);
        if (!stop.load() && console.Interrupts() != interruptsBefore) {
            stop.store(true);  // under the lock: no file starts after this
            // Console and report output is done without the lock throughout this loop, so that
            // slow output does not hold up workers claiming or finishing files.
            lock.unlock();
            console.Note(std::string(kProgram) +
                         ": stopping: the files in progress are not written");
            lock.lock();
        }
        std::vector<std::pair<JobResult, std::vector<std::string>>> reports;
        // Takes all waiting results in one step and leaves the queue empty for the workers.
        reports.swap(done);
        lock.unlock();
        for (const auto& [result, lines] : reports) {
            ++doneCount;
            ++counts[result.status];
            notesLeftOut += result.notesLeftOut;
            worst = WorseStatus(worst, result.status);
            console.Note(Describe(result, lines));
            if (setup.options.report == ReportFormat::Json) {
                WriteText(out, JsonReport(result, lines) + "\n");
                std::fflush(out);
            }
        }
        lock.lock();
        // After a stop only the files already started are still to come.
        const std::size_t expected = stop.load() ? next : items.size();
        if (doneCount >= expected) break;
        double fraction = static_cast<double>(doneCount);
        // Read under the lock, which keeps the listed jobs alive. With 4 files, 2 done and one
        // running at 0.5, the bar shows 2.5 / 4 = 0.625.
        for (const JobServices* s : running) fraction += s->Fraction();
        const std::string text = std::to_string(doneCount) + "/" + std::to_string(items.size()) +
                                 (items.size() == 1 ? " file" : " files");
        lock.unlock();
        console.ShowBar(fraction / static_cast<double>(items.size()), text);
        lock.lock();
    }
    // The lock must be let go before joining: each worker takes it once more to learn that no file
    // is left, and would otherwise wait forever.
    lock.unlock();
    for (std::thread& t : threads) t.join();
    console.EndProgress();

    const std::size_t notStarted = items.size() - doneCount;
    // A stopped batch reports at least a failure, even if every file it had started was written.
    if (stop.load()) worst = WorseStatus(worst, kExitFailed);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    std::string summary = std::string(kProgram) + ": " + std::to_string(items.size()) +
                          (items.size() == 1 ? " file" : " files") + " in " + time + ": " +
                          std::to_string(counts[kExitWritten]) + " written, " +
                          std::to_string(counts[kExitNotWritten]) + " without a MIDI file, " +
                          std::to_string(counts[kExitFailed] + counts[kExitUsage]) + " failed";
    if (notStarted > 0) summary += ", " + std::to_string(notStarted) + " not started (stopped)";
    if (notesLeftOut > 0) summary += "; " + NotesLeftOutText(notesLeftOut);
    if (leftOut > 0)
        summary += "; " + std::to_string(leftOut) + (leftOut == 1 ? " file" : " files") +
                   " in the folders left out (not a sound format the converter reads)";
    console.Note(summary);
    return worst;
}

}  // namespace sorvanel
