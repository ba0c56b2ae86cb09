// The about box's text.
#include "ui/about_text.h"

#include "platform/utf8_path.h"
#include "resources/version_record.h"
#include "ui/ui_messages.h"

namespace sorvanel {

std::string AboutText(NeuralModelSlot* models)
{
    std::string text = std::string(kVersionRecord.productName) + " " +
                       std::string(kVersionRecord.fileVersionText) + "\n" +
                       std::string(kVersionRecord.description) + ".\n\n" +
                       std::string(UiMessageText(UiMessage::ContextMenuHint)) + "\n\n";
    // Added whether or not a model is installed, so the origin and the licence can be read in
    // either case.
    text +=
        "The neural analysis computes a network fine-tuned by the Sorvanel developers "
        "from the trained network of basic-pitch by Spotify (the npm package "
        "@spotify/basic-pitch 1.0.1), which is licensed under the Apache License, "
        "Version 2.0; the fine-tuned model is under the same licence. The model's "
        "files come with that licence, in the file LICENSE beside them, with a NOTICE "
        "of what changed and a MODEL_CARD.md of how it was made.\n\n";
    // Get is asked first because an installed model may still fail to give a usable one; the
    // slot's own message then explains why. Only when nothing is installed, or there is no slot at
    // all, does the last branch say so.
    if (models && models->Get()) {
        text +=
            "The model and its licence are installed in " + Utf8FromPath(models->Directory()) + ".";
    } else if (models && models->Installed()) {
        text += models->Message();
    } else {
        text += "No model is installed, so only the note spectrum analysis can be chosen";
        // Without a slot or a folder there is no place to name, and the sentence ends without the
        // brackets.
        if (models && !models->Directory().empty())
            text += " (it is looked for in " + Utf8FromPath(models->Directory()) + ")";
        text += ".";
    }
    return text;
}

// The text is built anew at each call, so the box shows the slot's state at that moment.
void ShowAboutBox(EngineServices& services, NeuralModelSlot* models)
{
    services.ShowMessageBox(AboutText(models), UiMessageText(UiMessage::AboutCaption),
                            MessageIcon::Information);
}

}  // namespace sorvanel
