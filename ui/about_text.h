// The desktop program's about box: the program and its version, and where
// the neural analysis' model comes from, under which licence, and where it
// is installed.
#pragma once

#include <string>
#include <string_view>

#include "platform/services.h"
#include "ui/neural_analysis.h"

namespace sorvanel {

// The text of the box for the model of `models` (nullptr: none looked for),
// with the hint of where the window's other choices are
// (UiMessage::ContextMenuHint).
std::string AboutText(NeuralModelSlot* models);

// Shows the text in an information box captioned "About Sorvanel".
void ShowAboutBox(EngineServices& services, NeuralModelSlot* models);

}  // namespace sorvanel
