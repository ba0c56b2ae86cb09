// The numbers typed into the setup dialog. Any bytes are read by the lenient
// number reader and compared with a plain model of the rule (white space, a
// sign, digits up to the first non-digit, saturating); then the input, cut
// at its zero bytes, fills the dialog's 50 edits and the dialog reads them
// back: every field follows its own rule, only the first 3 characters count,
// and the record comes out normalised.
#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "resources/setup_dialog_template.h"
#include "tests/support/fake_dialog.h"
#include "ui/setup_dialog.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {

long long ModelNumber(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        v = std::min(v * 10 + (t[i] - '0'), 1LL << 40);
    v = negative ? -v : v;
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(ReadLenientNumber(all) == ModelNumber(all), "reader and rule disagree");

    // The edits, in the dialog's order: 16 from, 16 to, 16 programs,
    // TimeBase, Tempo.
    std::vector<int> ids;
    for (int r = 0; r < kChannelCount; ++r) ids.push_back(kSetupFromEditFirst + r);
    for (int r = 0; r < kChannelCount; ++r) ids.push_back(kSetupToEditFirst + r);
    for (int r = 0; r < kChannelCount; ++r) ids.push_back(kSetupProgramEditFirst + r);
    ids.push_back(kSetupTimeBaseEdit);
    ids.push_back(kSetupTempoEdit);

    FakeDialog dialog;
    std::size_t at = 0;
    for (int id : ids) {
        const std::size_t end = std::min(all.find('\0', at), all.size());
        dialog.SetText(id, all.substr(std::min(at, all.size()), end - std::min(at, all.size())));
        at = end + 1;
    }
    AnalysisSettings s;
    InitChannelTable(s);
    s.filter = 150;  // from a setup file; the dialog must not change it
    s.sustain = -4;
    SetupDialog setup(dialog, s);
    setup.ReadControls();

    auto typed = [&](int id) { return dialog.Text(id).substr(0, 3); };
    auto field = [&](int id) -> std::int32_t {
        const std::string t = typed(id);
        if (t.empty()) return -1;
        return static_cast<std::int32_t>(std::clamp<long long>(ModelNumber(t), 0, 127));
    };
    AnalysisSettings want;
    InitChannelTable(want);
    for (int r = 0; r < kChannelCount; ++r)
        want.channels[static_cast<std::size_t>(r)] = {field(kSetupFromEditFirst + r),
                                                      field(kSetupToEditFirst + r),
                                                      field(kSetupProgramEditFirst + r)};
    const long long timeBase = ModelNumber(typed(kSetupTimeBaseEdit));
    want.timeBase =
        timeBase == 0
            ? 0
            : static_cast<std::int32_t>(std::clamp<long long>(timeBase, 48, 768) / 24 * 24);
    const long long tempo = ModelNumber(typed(kSetupTempoEdit));
    want.tempo = tempo == 0 ? 240 : static_cast<std::int32_t>(tempo);
    want.filter = 150;
    want.sustain = -4;
    NormaliseSettings(want);
    FUZZ_CHECK(s == want, "the dialog read its edits back wrongly");
    FUZZ_CHECK(s.tempo >= -99 && s.tempo <= 999 && s.tempo != 0,
               "tempo outside what 3 characters give");
    FUZZ_CHECK(s.timeBase == 0 || (s.timeBase >= 48 && s.timeBase <= 768 && s.timeBase % 24 == 0),
               "timeBase");
    return 0;
}
