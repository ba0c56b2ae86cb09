// The main window's right-click menu as data.
#include "ui/context_menu.h"

#include <utility>

#include "ui/about_text.h"

namespace sorvanel {

namespace {

// Builds the right-click menu anew on each call from the window's state, so the check marks and
// enabled flags hold for that moment and a menu kept after a choice is out of date. Small helpers
// make the single items, and MainContextMenu pushes them in the order shown, nesting the MIDI port
// list as a submenu. A choice's action first stores the new value through a pointer to the window
// and then calls the matching hook if one is set, so the hook finds the state already changed.
// Group numbers start at 1, because 0 is what an item without a group holds.
enum MenuGroup {
    kNoGroup,
    kAnalysisGroup,
    kKeysGroup,
    kTempoGroup,
    kBendsGroup,
    kMilliFormGroup,
    kLiveMidiGroup
};

// The action passed for a checked choice is dropped, so callers pass one regardless. Code that
// runs an item must test choose first: calling an empty std::function throws.
ContextMenuItem Choice(MenuGroup group, std::string text, bool checked,
                       std::function<void()> choose)
{
    ContextMenuItem item;
    item.kind = ContextMenuItem::Kind::Choice;
    item.text = std::move(text);
    item.group = group;
    item.checked = checked;
    if (!checked) item.choose = std::move(choose);
    return item;
}

// Relies on the item's defaults for its kind and group. Unlike a checked choice, a disabled
// command keeps its action, so enabled has to be tested as well as choose.
ContextMenuItem Command(std::string text, bool enabled, std::function<void()> choose)
{
    ContextMenuItem item;
    item.text = std::move(text);
    item.enabled = enabled;
    item.choose = std::move(choose);
    return item;
}

ContextMenuItem Separator()
{
    ContextMenuItem item;
    item.kind = ContextMenuItem::Kind::Separator;
    return item;
}

// Off, then each port there is now; a remembered port that is not there
// now stays checked, saying so, until another is chosen.
ContextMenuItem LiveMidiMenu(MainWindow& window)
{
    MainWindow* w = &window;
    const std::string& current = window.state.liveMidiPort;
    // Copied by value into each port's action, so it holds the window's pointer and no reference
    // to this function's locals.
    const auto choosePort = [w](const std::string& port) {
        w->state.liveMidiPort = port;
        if (w->hooks.liveMidiChosen) w->hooks.liveMidiChosen(port);
    };
    ContextMenuItem menu;
    menu.kind = ContextMenuItem::Kind::Submenu;
    menu.text = "Live MIDI output";
    menu.enabled = window.state.analysis == AnalysisChoice::Neural;
    menu.toolTip = menu.enabled
                       ? "While a wave is recorded, its notes are sent to the chosen port as "
                         "they are found."
                       : "Choose the neural analysis to have a recording's notes sent as they "
                         "are found.";
    menu.items.push_back(Choice(kLiveMidiGroup, "Off", current.empty(), [=] { choosePort(""); }));
    // Called without testing the hook, so the caller must have checked that it is set. The ports
    // are asked for even when the submenu is disabled.
    const MidiPortList ports = window.hooks.listMidiPorts();
    // With the output off there is nothing to look for, so this starts true. With "A" remembered
    // and only "B" present it stays false: "Off" and "B" are unchecked and "A (not there now)" is
    // added checked.
    bool listed = current.empty();
    for (const std::string& name : ports.names) {
        listed = listed || name == current;
        // The list of ports ends with this function; [=] copies the string that name refers to, so
        // the action keeps its own.
        menu.items.push_back(
            Choice(kLiveMidiGroup, name, name == current, [=] { choosePort(name); }));
    }
    if (!listed)
        menu.items.push_back(Choice(kLiveMidiGroup, current + " (not there now)", true, {}));
    if (!ports.problem.empty()) {
        ContextMenuItem problem = Command("No ports: " + ports.problem, false, {});
        menu.items.push_back(std::move(problem));
    }
    return menu;
}

}  // namespace

std::vector<ContextMenuItem> MainContextMenu(MainWindow& window, const ContextMenuShell& shell)
{
    std::vector<ContextMenuItem> menu;
    MainWindow* w = &window;

    // ChooseAnalysis may fall back to the spectrum if the model is no longer available when the
    // item is chosen, so the hook is told what was set, not what was asked for.
    const auto chooseAnalysis = [w](AnalysisChoice choice) {
        const AnalysisChoice set = ChooseAnalysis(*w, choice);
        if (w->hooks.analysisChosen) w->hooks.analysisChosen(set);
    };
    menu.push_back(Choice(kAnalysisGroup, "Analysis: note spectrum",
                          window.state.analysis == AnalysisChoice::Spectrum,
                          [=] { chooseAnalysis(AnalysisChoice::Spectrum); }));
    NeuralModelSlot* models = window.hooks.neuralModel;
    const bool neuralAvailable = NeuralAnalysisAvailable(window);
    // A missing slot and a slot without an installed model give the same text; only an installed
    // model that cannot be had is said to fail loading.
    const char* neuralText = neuralAvailable ? "Analysis: neural network"
                             : models && models->Installed()
                                 ? "Analysis: neural network (the model cannot be loaded)"
                                 : "Analysis: neural network (no model installed)";
    ContextMenuItem neural =
        Choice(kAnalysisGroup, neuralText, window.state.analysis == AnalysisChoice::Neural,
               [=] { chooseAnalysis(AnalysisChoice::Neural); });
    // Set apart from the check mark: if the state still says neural when the model is unavailable,
    // the item is both checked and disabled.
    neural.enabled = neuralAvailable;
    if (!neuralAvailable && models) neural.toolTip = models->Message();
    menu.push_back(std::move(neural));
    // The first test is what lets LiveMidiMenu call listMidiPorts directly.
    if (window.hooks.listMidiPorts && window.hooks.openMidiPort && LiveAnalysisPossible(window))
        menu.push_back(LiveMidiMenu(window));
    menu.push_back(Separator());

    const auto chooseKeys = [w](KeyChoice choice) {
        ChooseKeys(*w, choice);
        if (w->hooks.keysChosen) w->hooks.keysChosen(choice);
    };
    const KeyChoice currentKeys = CurrentKeys(window);
    menu.push_back(Choice(kKeysGroup, "Keys as analysed (440 Hz is key 57)",
                          currentKeys == KeyChoice::Analysed,
                          [=] { chooseKeys(KeyChoice::Analysed); }));
    menu.push_back(Choice(kKeysGroup, "Standard keys (440 Hz is key 69)",
                          currentKeys == KeyChoice::Standard,
                          [=] { chooseKeys(KeyChoice::Standard); }));
    menu.push_back(Separator());

    const auto chooseTempo = [w](TempoChoice choice) {
        w->state.tempo = choice;
        if (w->hooks.tempoChosen) w->hooks.tempoChosen(choice);
    };
    menu.push_back(Choice(kTempoGroup, "Tempo: as set", window.state.tempo == TempoChoice::AsSet,
                          [=] { chooseTempo(TempoChoice::AsSet); }));
    menu.push_back(Choice(kTempoGroup, "Tempo: found in the wave",
                          window.state.tempo == TempoChoice::FoundInWave,
                          [=] { chooseTempo(TempoChoice::FoundInWave); }));
    menu.push_back(Separator());

    // Pitch bends come from the neural network's contour only.
    const auto chooseBends = [w](neural::BendMode mode) {
        w->state.bends = mode;
        if (w->hooks.bendsChosen) w->hooks.bendsChosen(mode);
    };
    // Without the neural analysis the bend items are disabled but keep their check mark, so the
    // chosen mode is still there when the neural analysis is chosen again.
    const bool bendsApply = window.state.analysis == AnalysisChoice::Neural;
    const struct {
        neural::BendMode mode;
        const char* text;
    } bendChoices[] = {
        {neural::BendMode::Off, "Pitch bends: none"},
        {neural::BendMode::Single, "Pitch bends: for a note alone on its channel"},
        {neural::BendMode::Multi, "Pitch bends: overlapping notes spread over free channels"},
    };
    for (const auto& c : bendChoices) {
        const neural::BendMode mode = c.mode;
        ContextMenuItem item =
            Choice(kBendsGroup, c.text, window.state.bends == mode, [=] { chooseBends(mode); });
        item.enabled = bendsApply;
        if (!bendsApply) item.toolTip = "Only the neural analysis finds pitch bends";
        menu.push_back(std::move(item));
    }
    menu.push_back(Separator());

    // This choice lives in the engine's run choices, not in the window's state, so that is also
    // where the check marks below are read from.
    const auto chooseForm = [w](MilliForm form) {
        w->engine.choices.milliForm = form;
        if (w->hooks.milliFormChosen) w->hooks.milliFormChosen(form);
    };
    menu.push_back(Choice(kMilliFormGroup, "Millisecond timing as SMPTE frames (E7 28)",
                          window.engine.choices.milliForm == MilliForm::Smpte,
                          [=] { chooseForm(MilliForm::Smpte); }));
    menu.push_back(Choice(kMilliFormGroup,
                          "Millisecond timing as 1000 ticks per beat (for players)",
                          window.engine.choices.milliForm == MilliForm::Ticks,
                          [=] { chooseForm(MilliForm::Ticks); }));
    menu.push_back(Separator());

    // The separator belongs to the picture item and goes with it; otherwise two separators would
    // stand together.
    if (shell.showPicture) {
        menu.push_back(
            Command("Show the picture of the analysis", shell.pictureShown, shell.showPicture));
        menu.push_back(Separator());
    }

    // The slot's pointer may be null and is passed on as it is.
    menu.push_back(
        Command("About Sorvanel", true, [w, models] { ShowAboutBox(w->services, models); }));
    return menu;
}

}  // namespace sorvanel
