// The main window's logic wired to test doubles, in a scratch current
// directory that is restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "conversion/conversion_state.h"
#include "resources/main_window_template.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/fake_wave_device.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"
#include "ui/main_window.h"

namespace sorvanel::testing {

// The ids whose enabled state RefreshControls decides.
inline const std::vector<int> kButtonIds{101, 102, 103, 104, 105, 108, 109, 110, 114, 115};

// The window and its doubles, in a scratch current directory that is
// restored afterwards.
struct MainWindowRig {
    MainWindowRig() { std::filesystem::current_path(dir.path()); }
    ~MainWindowRig() { std::filesystem::current_path(saved); }
    MainWindowRig(const MainWindowRig&) = delete;
    MainWindowRig& operator=(const MainWindowRig&) = delete;

    fixtures::TempDir dir;
    std::filesystem::path saved = std::filesystem::current_path();
    TestServices services;
    FakeDialog controls;
    FakeWaveDevice device;
    FakeWindowTimer timer;
    FakeFileDialogs dialogs;
    AnalysisSettings settings;
    NoteStates notes{};
    ConversionState engine{settings, notes, services};
    MainWindowState state;
    MainWindow window{state, controls, services, device, timer, dialogs, engine, {}};
};

class MainWindowTest : public ::testing::Test, protected MainWindowRig {
protected:
    MainWindowTest()
    {
        device.SetNotifySink(
            [this](WaveDevice::Notification flag, int id) { OnDeviceNotifyForTest(flag, id); });
    }

    virtual void OnDeviceNotifyForTest(WaveDevice::Notification, int) {}

    // The ids of the enabled buttons.
    std::set<int> Enabled()
    {
        std::set<int> out;
        for (int id : kButtonIds)
            if (controls.IsEnabled(id)) out.insert(id);
        return out;
    }
};

}  // namespace sorvanel::testing
