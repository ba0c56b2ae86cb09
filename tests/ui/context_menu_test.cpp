// The main window's context menu as data: what every shell shows and runs.
#include "ui/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/main_window_fixture.h"

namespace sorvanel::testing {
namespace {

using Kind = ContextMenuItem::Kind;

// The tests find items by their visible text, so rewording a menu item means changing it here too.
// Each test gets a fresh fixture, so choices made in one do not reach the next.
class ContextMenuTest : public MainWindowTest {
protected:
    // The items' texts, "-" for a separator, "*" before a checked choice and
    // "~" before a disabled item.
    static std::vector<std::string> Shown(const std::vector<ContextMenuItem>& items)
    {
        std::vector<std::string> out;
        for (const ContextMenuItem& i : items) {
            if (i.kind == Kind::Separator) {
                out.push_back("-");
                continue;
            }
            // The check mark comes before the disabled mark, so an item that is both reads
            // "*~Pitch bends: none".
            out.push_back(std::string(i.checked ? "*" : "") + (i.enabled ? "" : "~") + i.text);
        }
        return out;
    }
    // The result refers into the caller's vector, so it is good only until that vector is
    // reassigned. A missing text records a failure and yields the first item, which lets the test
    // go on; the list must therefore not be empty.
    static const ContextMenuItem& Find(const std::vector<ContextMenuItem>& items,
                                       const std::string& text)
    {
        for (const ContextMenuItem& i : items)
            if (i.text == text) return i;
        ADD_FAILURE() << "no item " << text;
        return items.front();
    }
};

TEST_F(ContextMenuTest, ShowsTheChoicesInOrderWithThePictureOnlyWhenTheShellHasOne)
{
    // The menu of a fresh window with no neural model. Pitch bends show an item both checked and
    // disabled: none is the current mode, yet the whole group waits for the neural analysis.
    const std::vector<std::string> withoutPicture = {
        "*Analysis: note spectrum",
        "~Analysis: neural network (no model installed)",
        "-",
        "*Keys as analysed (440 Hz is key 57)",
        "Standard keys (440 Hz is key 69)",
        "-",
        "*Tempo: as set",
        "Tempo: found in the wave",
        "-",
        "*~Pitch bends: none",
        "~Pitch bends: for a note alone on its channel",
        "~Pitch bends: overlapping notes spread over free channels",
        "-",
        "*Millisecond timing as SMPTE frames (E7 28)",
        "Millisecond timing as 1000 ticks per beat (for players)",
        "-",
        "About Sorvanel"};
    EXPECT_EQ(Shown(MainContextMenu(window, {})), withoutPicture);

    int shown = 0;
    // Handing over the callback is enough to get the item; with pictureShown false it is there but
    // disabled.
    ContextMenuShell shell{false, [&shown] { ++shown; }};
    std::vector<std::string> withPicture = withoutPicture;
    // Inserted before the last element, so the picture item and its own separator stand between
    // the timing choices and "About Sorvanel".
    withPicture.insert(withPicture.end() - 1, {"~Show the picture of the analysis", "-"});
    EXPECT_EQ(Shown(MainContextMenu(window, shell)), withPicture);

    // The flag is read when the menu is built, so a new list is needed to get the item in its
    // usable state.
    shell.pictureShown = true;
    const std::vector<ContextMenuItem> items = MainContextMenu(window, shell);
    Find(items, "Show the picture of the analysis").choose();
    EXPECT_EQ(shown, 1);
}

TEST_F(ContextMenuTest, TheTempoChoiceSetsTheStateAndTellsTheHook)
{
    std::vector<TempoChoice> chosen;
    window.hooks.tempoChosen = [&chosen](TempoChoice c) { chosen.push_back(c); };
    std::vector<ContextMenuItem> items = MainContextMenu(window, {});
    // The current choice carries no action, so picking it again cannot set the state or call the
    // hook.
    EXPECT_FALSE(Find(items, "Tempo: as set").choose);  // the current one
    EXPECT_EQ(Find(items, "Tempo: as set").group, Find(items, "Tempo: found in the wave").group);
    Find(items, "Tempo: found in the wave").choose();
    EXPECT_EQ(window.state.tempo, TempoChoice::FoundInWave);
    // A list is a snapshot. In the old one "Tempo: as set" still has no action, so the way back
    // can only be taken from a list built after the change.
    items = MainContextMenu(window, {});
    EXPECT_TRUE(Find(items, "Tempo: found in the wave").checked);
    Find(items, "Tempo: as set").choose();
    EXPECT_EQ(window.state.tempo, TempoChoice::AsSet);
    EXPECT_EQ(chosen, (std::vector<TempoChoice>{TempoChoice::FoundInWave, TempoChoice::AsSet}));
}

TEST_F(ContextMenuTest, ThePitchBendChoiceIsTheNeuralAnalysisOnesAndTellsTheHook)
{
    std::vector<neural::BendMode> chosen;
    window.hooks.bendsChosen = [&chosen](neural::BendMode m) { chosen.push_back(m); };
    std::vector<ContextMenuItem> items = MainContextMenu(window, {});
    // The tool tip gives the reason while the items are disabled, and is empty once they can be
    // used.
    EXPECT_EQ(Find(items, "Pitch bends: none").toolTip,
              "Only the neural analysis finds pitch bends");
    // Set straight in the state, since the menu is built from it; no analysis item has to be
    // picked first.
    window.state.analysis = AnalysisChoice::Neural;
    items = MainContextMenu(window, {});
    EXPECT_TRUE(Find(items, "Pitch bends: none").enabled);
    EXPECT_EQ(Find(items, "Pitch bends: none").toolTip, "");
    // Enabled now, yet still without an action: that depends on being the current choice, not on
    // being disabled.
    EXPECT_FALSE(Find(items, "Pitch bends: none").choose);  // the current one
    EXPECT_EQ(Find(items, "Pitch bends: none").group,
              Find(items, "Pitch bends: overlapping notes spread over free channels").group);
    Find(items, "Pitch bends: overlapping notes spread over free channels").choose();
    EXPECT_EQ(window.state.bends, neural::BendMode::Multi);
    items = MainContextMenu(window, {});
    EXPECT_TRUE(Find(items, "Pitch bends: overlapping notes spread over free channels").checked);
    Find(items, "Pitch bends: for a note alone on its channel").choose();
    EXPECT_EQ(window.state.bends, neural::BendMode::Single);
    // One entry for each pick, in order; building the menus and changing the analysis added none.
    EXPECT_EQ(chosen,
              (std::vector<neural::BendMode>{neural::BendMode::Multi, neural::BendMode::Single}));
}

TEST_F(ContextMenuTest, ChoosingAChoiceSetsItAndTellsTheHookWhileTheCurrentOneDoesNothing)
{
    std::vector<KeyChoice> keys;
    std::vector<MilliForm> forms;
    window.hooks.keysChosen = [&keys](KeyChoice k) { keys.push_back(k); };
    window.hooks.milliFormChosen = [&forms](MilliForm f) { forms.push_back(f); };

    std::vector<ContextMenuItem> items = MainContextMenu(window, {});
    EXPECT_FALSE(Find(items, "Keys as analysed (440 Hz is key 57)").choose);
    // Items of one group exclude each other, and a disabled item still belongs to its group. The
    // key choices form a group of their own, so picking one leaves the analysis alone.
    EXPECT_EQ(Find(items, "Analysis: neural network (no model installed)").group,
              Find(items, "Analysis: note spectrum").group);
    EXPECT_NE(Find(items, "Standard keys (440 Hz is key 69)").group,
              Find(items, "Analysis: note spectrum").group);
    Find(items, "Standard keys (440 Hz is key 69)").choose();
    // Taken from the same list as the pick before it: the two belong to different groups, so the
    // first does not make this item's action out of date.
    Find(items, "Millisecond timing as 1000 ticks per beat (for players)").choose();
    // The choice reaches the engine as a number of keys to add: 57 + 12 = 69 for 440 Hz.
    EXPECT_EQ(engine.choices.keyOffset, 12);
    EXPECT_EQ(engine.choices.milliForm, MilliForm::Ticks);
    EXPECT_EQ(keys, std::vector<KeyChoice>{KeyChoice::Standard});
    EXPECT_EQ(forms, std::vector<MilliForm>{MilliForm::Ticks});

    items = MainContextMenu(window, {});
    EXPECT_TRUE(Find(items, "Standard keys (440 Hz is key 69)").checked);
    // The roles have swapped: the item that had an action in the first list is now the current one
    // and has lost it.
    EXPECT_FALSE(Find(items, "Standard keys (440 Hz is key 69)").choose);
}

}  // namespace
}  // namespace sorvanel::testing
