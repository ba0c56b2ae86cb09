// Many files in one call of the converter: the inputs (folders walked for
// sound files) and where each one's MIDI file goes, converted in parallel
// with a line per file, a progress bar over the batch, a summary, and a
// clean stop on Ctrl-C.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/convert_job.h"
#include "cli/convert_options.h"
#include "platform/console_services.h"

namespace sorvanel {

struct BatchItem {
    std::string input;
    std::string output;
    std::string picture;  // empty: none
    // Why the file is not converted (its output clashes with another's, or
    // is its own input); empty when it goes ahead.
    std::string problem;
    ExitStatus problemStatus = kExitFailed;
};

// Whether two paths name one file: the same file on disk, or, for an output
// not made yet, the same path spelled out.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the names of a command line ask for a batch rather than INPUT
// [OUTPUT]: an output folder, more than two names, a folder among them, or a
// second name that is an existing sound file (so that "*.wav" matching two
// files converts both instead of writing over the second).
bool IsBatch(const ConvertOptions& options);

// The files of a batch with their outputs, and how many files of the
// folders walked were left out; or why the batch cannot go ahead.
struct BatchPlan {
    std::vector<BatchItem> items;
    int leftOut = 0;      // files in the folders walked not of a sound format
    std::string problem;  // empty when the batch can go ahead
    ExitStatus problemStatus = kExitUsage;
    bool Ok() const { return problem.empty(); }
};

// The files of a batch in the order given (each folder's sound files sorted
// by path, its subfolders walked, links to folders not followed), with their
// outputs: beside each input, or in outputDir keeping the path below a folder
// given. A problem is bad usage (a name that does not exist, a picture file
// name with several inputs), or a file problem (an output folder that is a
// file or cannot be made, with the system's reason).
[[nodiscard]] BatchPlan PlanBatch(const ConvertOptions& options);

// How many files at once and how many engine threads each, for `files` files
// on `cores` cores: the requests when given, else every core used and none
// overcommitted.
struct BatchShares {
    int jobs = 1;
    int threadsPerJob = 1;
};
BatchShares ShareCores(int files, int cores, int requestedJobs, int requestedThreads);

// Converts the items, `shares.jobs` at a time, the folders below an output
// folder made as their first file starts. Each file's line goes to the
// console's error stream as it finishes, its JSON report (when asked) to
// `out`; then a summary. The first interrupt stops the batch: no further
// file starts, the running ones stop without writing, the finished ones
// stay. The summary says how many files of the folders were left out
// (`leftOut`). Returns the worst status of the files (1 when stopped).
[[nodiscard]] ExitStatus RunBatch(const std::vector<BatchItem>& items, const JobSetup& setup,
                                  BatchShares shares, ConsoleServices& console, std::FILE* out,
                                  int leftOut = 0);

}  // namespace sorvanel
