#include "resources/main_window_template.h"

#include <array>

namespace sorvanel {
namespace {

using K = ControlKind;
constexpr TextAlign C = TextAlign::Center;
constexpr TextAlign L = TextAlign::Left;

// Resource order, which is also the tab order.
constexpr std::array<ControlTemplate, 17> kControls{{
    // The wave name: a long path shows its end, the file's name.
    {106, K::Static, "", 7, 15, 116, 10, L, true, false, true, true},
    {105, K::PushButton, "Open", 143, 28, 28, 12, L, false, true},
    {104, K::PushButton, "Save", 109, 28, 28, 12, L, false, true},
    {103, K::PushButton, "Stop", 75, 28, 28, 12, L, false, true},
    {102, K::PushButton, "Play", 41, 28, 28, 12, L, false, true},
    {101, K::PushButton, "Record", 7, 28, 28, 12, L, false, true},
    {107, K::Static, "", 130, 15, 41, 10, C, true, false},
    {-1, K::GroupBox, "Wave", 4, 5, 171, 40, L, false, false},
    {112, K::Static, "", 7, 77, 106, 10, C, true, false},
    {109, K::PushButton, "Play", 7, 99, 28, 12, L, false, true},
    {108, K::PushButton, "Analyse the wave and convert it to midi file", 5, 52, 169, 12, L, false,
     true},
    {113, K::Static, "", 131, 77, 40, 10, C, true, false},
    {-1, K::GroupBox, "MIDI", 4, 67, 171, 48, L, false, false},
    {115, K::PushButton, "Setup  of the analysis", 48, 121, 83, 12, L, false, true},
    {114, K::PushButton, "stop", 114, 77, 16, 10, L, false, false},
    // The path box scrolls, so that a path longer than it shows is typed whole.
    {110, K::Edit, "", 39, 99, 131, 12, L, true, true, true},
    {-1, K::Static, "path of the midi sequencer", 41, 90, 128, 8, C, false, false},
}};

constexpr std::array<int, 9> kTabOrder{105, 104, 103, 102, 101, 109, 108, 115, 110};

}  // namespace

const DialogTemplate kMainWindowTemplate{
    "MainWindow", "", "", 0, 9, 34, 179, 139, true, kControls, kTabOrder,
};

}  // namespace sorvanel
