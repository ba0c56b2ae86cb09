// A stand-in for the user's sequencer: writes the folder it runs in, then
// each argument on a line of its own, to "probe-out.txt" in that folder.
#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    {
        std::ofstream out("probe-out.txt.part", std::ios::binary);
        out << here.string() << '\n';
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    // Renamed when complete, so the test never reads half a file.
    std::rename("probe-out.txt.part", "probe-out.txt");
    return 0;
}
