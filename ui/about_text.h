// The desktop program's about box: the program and its version, and where
// the neural analysis' model comes from, under which licence, and where it
// is installed.
#pragma once

#include <string>
#include <string_view>

#include "platform/services.h"
#include "ui/neural_analysis.h"

namespace sorvanel {

inline constexpr std::string_view kAboutCaption = "About Sorvanel";

// Where the choices the window has no control for are: the main window's
// tooltip, and a paragraph of the about box.
inline constexpr std::string_view kContextMenuHint =
    "Right-click the window to choose the analysis (note spectrum or neural network) "
    "and the key numbering (analysed or standard), and to show the picture of the analysis.";

// The text of the box for the model of `models` (nullptr: none looked for),
// with kContextMenuHint.
std::string AboutText(NeuralModelSlot* models);

// Shows the text in an information box captioned kAboutCaption.
void ShowAboutBox(EngineServices& services, NeuralModelSlot* models);

}  // namespace sorvanel
