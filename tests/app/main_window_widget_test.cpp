/*
 * Drives the main window with Qt mouse, key and context menu events and checks the controls, the
 * calls to the wave device and the files written. The fixture builds one widget over a fake device
 * and fake file prompts inside a temporary directory, and hooks stand in for the setup and the
 * stored sequencer path. A conversion runs inside the click that starts it, so tests act in the
 * middle of a run through the progress hook of the watched services. Menus and message boxes also
 * block their caller, which is why the timer that answers them has to be armed before the event
 * that opens them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "app/main_window_widget.h"
#include "platform/qt/qt_wave_device.h"
#include "resources/main_window_template.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/fake_wave_device.h"
#include "tests/support/neural_fixture.h"
#include "tests/support/wave_builder.h"
#include "ui/about_text.h"
#include "ui/sequencer_launch.h"
#include "ui/ui_messages.h"

#if defined(SORVANEL_HAS_PICTURE)
#include "app/analysis_picture_window.h"
#include "tests/support/picture_fixture.h"
#include "tests/support/test_model.h"
#endif

namespace sorvanel::testing {
namespace {

// The Qt services, with a look into the run at the start of chosen windows.
class WatchedServices : public QtEngineServices {
public:
    // Empty unless a test sets it. It gets the number of the progress call, counted from 1, so a
    // test that waits for 2 acts when the run is already under way.
    std::function<void(int window)> onProgress;
    int progressCalls = 0;
    void ShowProgress(std::int64_t count) override
    {
        // The Qt service does its own work first, so the hook looks at the window after this step
        // and may click in it.
        QtEngineServices::ShowProgress(count);
        ++progressCalls;
        if (onProgress) onProgress(progressCalls);
    }
};

// Answers the next message box with the given button, and notes its text.
class BoxAnswerer {
public:
    // Polls every 10 ms from construction to destruction. The timer also fires inside the box's
    // own event loop, which is what lets it answer a box that blocks the test. It does not stop
    // after one box: a second would be answered and noted too, so comparing `texts` with a single
    // entry also shows that just one box came.
    explicit BoxAnswerer(QMessageBox::StandardButton answer)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Text and title are joined into one string, as in "Stop the analysis ? | Sorvanel",
            // so one comparison covers both.
            texts.push_back(box->text().toStdString() + " | " + box->windowTitle().toStdString());
            // Runs while the box is still open, so a test can see what had happened before the
            // answer was given.
            if (onBox) onBox();
            // The box must have the button asked for, since button() returns null for one it
            // lacks.
            box->button(answer)->click();
        });
        timer_.start();
    }
    std::vector<std::string> texts;
    std::function<void()> onBox;

private:
    QTimer timer_;
};

// An item of the main window's context menu as it was shown.
struct MenuItem {
    std::string text;
    bool checked = false;
    bool enabled = true;

    // Lets a test compare a whole menu, with order, marks and enabled states, as one vector.
    bool operator==(const MenuItem&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MenuItem. Without it a failed comparison would not print the items in this readable form.
void PrintTo(const MenuItem& item, std::ostream* out)
{
    *out << "{\"" << item.text << "\", " << item.checked << ", " << item.enabled << "}";
}

// Each test gets a fresh window in a fresh directory, with nothing recorded or opened yet. Most
// tests put a wave in with HoldTone or HoldWave, then click and look at `state`, `device.calls`
// and the texts of the controls.
class QtMainWindowTest : public ::testing::Test {
protected:
    // `saved` is initialised before the body changes the directory, so it holds the one to go back
    // to.
    QtMainWindowTest() : saved(std::filesystem::current_path()), engine(settings, notes, services)
    {
        std::filesystem::current_path(dir.path());
        main = std::make_unique<MainWindowWidget>(state, services, device, engine, &dialogs);
        // Set before CreateWindows, because the path box is expected to show this path as soon as
        // the window exists.
        main->Hooks().loadSequencerPath = [] { return std::string("/usr/bin/seq"); };
        main->Hooks().runSetup = [this] { ++setups; };
        main->Hooks().saveSequencerPath = [this] { ++pathSaves; };
        frame = &main->CreateWindows();
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
        dialog = main->Dialog();
    }
    ~QtMainWindowTest() override
    {
        // The widget goes first, while the temporary directory is still the current one and the
        // objects it was given are alive. The directory is then left before the `dir` member is
        // destroyed, which happens after this body.
        main.reset();
        std::filesystem::current_path(saved);
    }

    QWidget* W(int id) { return dialog->Control(id); }
    QString Text(int id) { return QString::fromStdString(dialog->GetText(id, 260)); }
    void Click(int id) { QTest::mouseClick(W(id), Qt::LeftButton); }
    std::set<int> Enabled()
    {
        // Lists the buttons and the path box but not the text fields. A comparison with the full
        // set therefore checks the disabled controls as well as the enabled ones.
        std::set<int> out;
        for (int id : {101, 102, 103, 104, 105, 108, 109, 110, 114, 115})
            if (W(id)->isEnabled()) out.insert(id);
        return out;
    }
    void Screenshot(const char* name, QWidget* of = nullptr)
    {
        // Grabs the main frame unless another widget is given.
        const QPixmap picture = (of ? of : frame)->grab();
        ASSERT_FALSE(picture.isNull());
        // A source tree that cannot be written to keeps its pictures.
        std::error_code ignored;
        // The overload with an error code does not throw, and a failed save below is just reported
        // on cerr, so a picture that cannot be stored does not fail the test.
        std::filesystem::create_directories(SORVANEL_DOCS_DIR, ignored);
        if (!picture.save(QString(SORVANEL_DOCS_DIR "/") + name))
            std::cerr << "could not write " << SORVANEL_DOCS_DIR << "/" << name << "\n";
    }
    // A held wave of a tone (note 57) lasting the given seconds.
    void HoldTone(double seconds)
    {
        // The wave has 11025 samples a second, so 2.0 seconds make 22050 samples.
        HoldWave(fixtures::Wave8(fixtures::Sine(fixtures::NoteHz(57),
                                                static_cast<std::size_t>(11025 * seconds))),
                 "tone.wav");
    }
    // Puts the window into the state it has after a wave was opened, without going through the
    // prompt. The bytes are set before Open, and the fake device must accept the name.
    void HoldWave(fixtures::Bytes bytes, const std::string& name)
    {
        device.waveBytes = std::move(bytes);
        int id = -1;
        ASSERT_EQ(device.Open(name, id), kWaveOk);
        // Forgets the Open made here, so tests can compare the calls that follow as a whole, such
        // as the single "save 1 tmp.wav" of a conversion.
        device.calls.clear();
        state.waveDevice = id;
        state.waveAvailable = 1;
        state.waveName = name;
        // `state` was changed behind the window's back, so the fields and buttons have to be
        // brought in line before a test clicks them.
        RefreshControls(main->Window(), state.waveName, state.midiName);
    }
    // Opens the context menu with a right click on the window, notes its
    // items (not the separators), triggers the one with the text `choose`
    // (none when empty) and closes the menu.
    std::vector<MenuItem> OpenMenu(const std::string& choose = "")
    {
        std::vector<MenuItem> items;
        // Has to be armed before the event is sent, as the menu keeps sendEvent from returning
        // until this lambda closes it. `items` is taken by reference and is filled by the time it
        // is returned.
        QTimer::singleShot(50, [&, choose] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                ADD_FAILURE() << "no menu";
                return;
            }
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                // Noted before anything is triggered, so the result shows the menu before the
                // choice. To see what a choice did, open the menu again.
                items.push_back({a->text().toStdString(), a->isChecked(), a->isEnabled()});
                if (a->text().toStdString() == choose) chosen = a;
            }
            // A text that matches no item fails here. A disabled item does count as found, which
            // lets a test try one and check that nothing changes.
            EXPECT_TRUE(choose.empty() || chosen) << choose;
            if (chosen) chosen->trigger();
            menu->close();
        });
        // Sent to a text field inside the dialog rather than to the frame, so it also shows that a
        // click on a child control reaches the menu.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                W(kWaveNameField)->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(W(kWaveNameField), &click);
        return items;
    }

    std::filesystem::path saved;
    fixtures::TempDir dir;
    WatchedServices services;
    FakeWaveDevice device;
    FakeFileDialogs dialogs;
    AnalysisSettings settings;
    NoteStates notes{};
    // Declared after `settings`, `notes` and `services`, which its constructor takes. Members are
    // built in the order of declaration, so moving it up would hand it objects that do not exist
    // yet.
    ConversionState engine;
    MainWindowState state;
    // Declared after the objects it is built on. `frame` and `dialog` below are plain pointers
    // into it and own nothing.
    std::unique_ptr<MainWindowWidget> main;
    MainFrame* frame = nullptr;
    QtTemplateDialog* dialog = nullptr;
    int setups = 0;
    int pathSaves = 0;
};

TEST_F(QtMainWindowTest, TheWindowHoldsTheControlsOfItsTemplate)
{
    struct Row {
        int id;
        const char* kind;
        const char* text;
        int x, y, w, h;
    };
    // Positions and sizes are in dialog units, not pixels. An id of -1 marks a control without an
    // id of its own, which is looked up by its text.
    const Row rows[] = {
        {106, "QLabel", "", 7, 15, 116, 10},
        {105, "QPushButton", "Open", 143, 28, 28, 12},
        {104, "QPushButton", "Save", 109, 28, 28, 12},
        {103, "QPushButton", "Stop", 75, 28, 28, 12},
        {102, "QPushButton", "Play", 41, 28, 28, 12},
        {101, "QPushButton", "Record", 7, 28, 28, 12},
        {107, "QLabel", "", 130, 15, 41, 10},
        {-1, "QGroupBox", "Wave", 4, 5, 171, 40},
        {112, "QLabel", "", 7, 77, 106, 10},
        {109, "QPushButton", "Play", 7, 99, 28, 12},
        {108, "QPushButton", "Analyse the wave and convert it to midi file", 5, 52, 169, 12},
        {113, "QLabel", "", 131, 77, 40, 10},
        {-1, "QGroupBox", "MIDI", 4, 67, 171, 48},
        {115, "QPushButton", "Setup  of the analysis", 48, 121, 83, 12},
        {114, "QPushButton", "stop", 114, 77, 16, 10},
        {110, "QLineEdit", "/usr/bin/seq", 39, 99, 131, 12},
        {-1, "QLabel", "path of the midi sequencer", 41, 90, 128, 8},
    };
    const QObjectList children = dialog->children();
    // Controls with an id come straight from the dialog. The others are sought among its direct
    // children, as a group box by title or as a label by text, and a null result fails the row.
    auto find = [&](const Row& row) -> QWidget* {
        if (row.id != -1) return W(row.id);
        for (QObject* o : children) {
            if (auto* box = qobject_cast<QGroupBox*>(o); box && box->title() == row.text)
                return box;
            if (auto* label = qobject_cast<QLabel*>(o); label && label->text() == row.text)
                return label;
        }
        return nullptr;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SCOPED_TRACE(row.id);
        QWidget* w = find(row);
        ASSERT_NE(w, nullptr);
        // className() names the nearest class that has its own meta-object, so a subclass of
        // QLabel without Q_OBJECT still passes as "QLabel".
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        if (row.id != -1) {
            EXPECT_EQ(Text(row.id).toStdString(), row.text);
        }
        // The four numbers are converted one by one, so the expected rectangle rounds in the same
        // way for x, y, width and height.
        EXPECT_EQ(w->geometry(), QRect(dialog->DialogUnitsX(row.x), dialog->DialogUnitsY(row.y),
                                       dialog->DialogUnitsX(row.w), dialog->DialogUnitsY(row.h)));
    }
    // The frame: its caption, the client's size, fixed, no maximise box.
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("Sorvanel (version 32 bits n°1.0)"));
    // The group boxes start at 4 and are 171 wide, so they end at 175 and leave 4 units free at
    // the right, as at the left.
    EXPECT_EQ(dialog->size(), QSize(dialog->DialogUnitsX(179), dialog->DialogUnitsY(139)));
    // Equal minimum and maximum sizes are what make the frame fixed.
    EXPECT_EQ(frame->minimumSize(), dialog->size());
    EXPECT_EQ(frame->maximumSize(), dialog->size());
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowMinimizeButtonHint);
    // The window's tooltip says where the choices the template has no
    // control for are.
    EXPECT_EQ(dialog->toolTip().toStdString(), UiMessageText(UiMessage::ContextMenuHint));
    // The tab order is the resource order; the small stop button is not in it.
    std::vector<int> chain;
    QWidget* w = W(105);
    // The focus chain is a ring, so the walk is capped at 40 steps in case fewer than nine
    // controls take the Tab key. Object names are the ids in decimal; a Tab stop with another name
    // would enter the list as 0 and fail the comparison.
    for (int i = 0; i < 40 && chain.size() < 9; ++i, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w->objectName().toInt());
    EXPECT_EQ(chain, (std::vector<int>{105, 104, 103, 102, 101, 109, 108, 115, 110}));
    EXPECT_FALSE(W(114)->focusPolicy() & Qt::TabFocus);
    // 259 characters and a closing zero fill the 260 that Text() asks for.
    EXPECT_EQ(qobject_cast<QLineEdit*>(W(110))->maxLength(), 259);
    // With no wave and no MIDI file there is nothing to play, save, stop or analyse, which leaves
    // Record, Open, the path box and Setup.
    EXPECT_EQ(Enabled(), (std::set<int>{101, 105, 110, 115}));
    Screenshot("main_window_idle.png");
}

TEST_F(QtMainWindowTest, ClicksOnTheButtonsDriveTheCommands)
{
    Click(101);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"open ", "record 1 30000"}));
    EXPECT_EQ(Text(106), "Recording Wave");
    // While recording, Stop is the one control left enabled, so no other command can start.
    EXPECT_EQ(Enabled(), std::set<int>{103});
    QTest::qWait(350);  // the timer counts tenths
    EXPECT_TRUE(Text(107).endsWith(" sec.")) << Text(107).toStdString();
    // 350 ms cover three tenths, so a field still at 0.0 means the timer does not reach it.
    EXPECT_NE(Text(107), "0.0 sec.");

    Click(103);
    EXPECT_EQ(device.calls.back(), "stop 1");
    EXPECT_EQ(Text(106), "untitled.wav");
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));

    Click(102);
    EXPECT_EQ(device.calls.back(), "play 1");
    EXPECT_EQ(Text(106), "Playing Wave");
    // The fake device plays nothing, so the test itself reports the end of the wave. The buttons
    // must return to the set they had after Stop.
    device.Notify(WaveDevice::Notification::Successful, 1);  // the end of the wave
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));

    Click(105);  // the prompt, cancelled
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Open Wave");
    Click(115);
    EXPECT_EQ(setups, 1);
    // A disabled button does nothing.
    const std::size_t calls = device.calls.size();
    // No MIDI file exists and nothing is playing, so both buttons are disabled. The count of
    // device calls taken before shows that neither click got through.
    Click(109);
    Click(103);
    EXPECT_EQ(device.calls.size(), calls);
}

TEST_F(QtMainWindowTest, ThePathBoxScrollsAndTakesAWholeTypedPathOf259Characters)
{
    auto* box = qobject_cast<QLineEdit*>(W(kSequencerPathEdit));
    ASSERT_NE(box, nullptr);
    // 5 + 249 + 5 = 259 characters, the longest path the box takes.
    const QString path = QStringLiteral("/opt/") + QString(249, QLatin1Char('p')) + "/play";
    ASSERT_EQ(path.size(), 259);
    box->clear();
    // 264 characters are typed one by one and the last five, "/more", must be lost without
    // disturbing the rest.
    QTest::keyClicks(box, path + "/more");  // what goes beyond 259 is dropped
    EXPECT_EQ(box->text().toStdString(), path.toStdString());
    EXPECT_GT(box->fontMetrics().horizontalAdvance(path), box->width()) << "it had to scroll";

    SequencerLaunch launch(dir.path() / "WIN.INI");
    EXPECT_EQ(launch.SaveSequencerPath(main->Controls()), path.toStdString());
    // A second object on the same file, so the path compared below has to come from the file and
    // not from the memory of the first.
    SequencerLaunch nextRun(dir.path() / "WIN.INI");
    nextRun.LoadSequencerPath();
    EXPECT_EQ(nextRun.sequencerPath, path.toStdString());
}

TEST_F(QtMainWindowTest, ALongWaveNameShowsItsEnd)
{
    // A null result would mean the field is a plain label, which has no ShownText() to ask.
    auto* field = dynamic_cast<QtPathLabel*>(W(kWaveNameField));
    ASSERT_NE(field, nullptr);
    const std::string longName = "/home/someone/Music/recordings of the winter/day two/song.wav";
    const std::string shortName = "/tmp/song.wav";
    for (const std::string& name : {longName, shortName}) {
        SCOPED_TRACE(name);
        state.waveName = name;
        RefreshControls(main->Window(), state.waveName, state.midiName);
        EXPECT_EQ(Text(kWaveNameField).toStdString(), name) << "the field holds the whole name";
        // The field keeps the whole name and shortens only what it shows, so text and shown text
        // are checked apart.
        const QString shown = field->ShownText();
        EXPECT_TRUE(shown.endsWith("/song.wav")) << shown.toStdString();
        EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->contentsRect().width());
        // 0x2026 is the ellipsis. It must stand at the front of the long name and be absent from
        // the short one, which fits as it is.
        EXPECT_EQ(shown.startsWith(QChar(0x2026)), name == longName) << shown.toStdString();
    }
}

TEST_F(QtMainWindowTest, GroupTitlesSitOnTheFrameLine)
{
    for (const char* title : {"Wave", "MIDI"}) {
        SCOPED_TRACE(title);
        QGroupBox* box = nullptr;
        for (QGroupBox* b : dialog->findChildren<QGroupBox*>())
            if (b->title() == title) box = b;
        ASSERT_NE(box, nullptr);
        const QImage picture = box->grab().toImage();
        // Ink: clearly darker than the window (a style may shade the inside).
        const int paper = box->palette().color(QPalette::Window).lightness();
        // Lightness runs from 0 to 255. With a window at 240, a pixel counts as ink below 200, so
        // light shading by a style does not.
        const auto inked = [&](int x, int y) {
            return picture.pixelColor(x, y).lightness() < paper - 40;
        };
        // The frame's top line, seen at the right, away from the title.
        int lineY = -1;
        // Looks down a column six pixels in from the right edge and stops at the first dark pixel,
        // which is the frame's top line.
        for (int y = 0; y < picture.height() && lineY < 0; ++y)
            if (inked(picture.width() - 6, y)) lineY = y;
        // The rows the title's letters take, clear of the frame's sides.
        const int titleWidth = box->fontMetrics().horizontalAdvance(box->title());
        // Ends the search one text height below the line, so that controls further down in the box
        // are not taken for the title.
        const int below = lineY + box->fontMetrics().height();
        int top = -1, bottom = -1;
        for (int y = 0; y < below && y < picture.height(); ++y)
            for (int x = 4; x < 4 + titleWidth; ++x)
                if (y != lineY && y != lineY + 1 && inked(x, y)) {
                    // Rows are scanned from the top, so the first hit fixes `top` and the latest
                    // one moves `bottom`. The line's own row and the next are left out, because
                    // the line would otherwise count as letters.
                    if (top < 0) top = y;
                    bottom = y;
                }
        // Checked after the scan: -1 means that no line or no letters were found, and the
        // comparisons below would then say nothing.
        ASSERT_GE(lineY, 0);
        ASSERT_GE(top, 0);
        EXPECT_LT(top, lineY) << "the title starts above the line";
        EXPECT_GT(bottom, lineY) << "and ends below it";
    }
}

TEST_F(QtMainWindowTest, TheContextMenuChoosesHowMillisecondTimingIsWritten)
{
    std::vector<MilliForm> remembered;
    main->Hooks().milliFormChosen = [&](MilliForm form) { remembered.push_back(form); };
    // A right click anywhere on the window opens the menu; choose as told.
    const char* const forms[] = {"Millisecond timing as SMPTE frames (E7 28)",
                                 "Millisecond timing as 1000 ticks per beat (for players)"};
    // Returns the marks of the two timing items as they were before this choice, so the second
    // call is the one that shows the effect of the first.
    const auto choose = [&](int item) {
        std::vector<bool> checked;
        for (const MenuItem& i : OpenMenu(forms[item]))
            if (i.text.rfind("Millisecond timing", 0) == 0) checked.push_back(i.checked);
        return checked;
    };
    EXPECT_EQ(choose(1), (std::vector<bool>{true, false})) << "the standard form at first";
    EXPECT_EQ(engine.choices.milliForm, MilliForm::Ticks);
    EXPECT_EQ(choose(1), (std::vector<bool>{false, true}));
    // The hook hears of a form when it changes. Ticks was chosen twice and is noted once.
    EXPECT_EQ(remembered, std::vector<MilliForm>{MilliForm::Ticks}) << "a choice made again is not";

    // A conversion in millisecond timing writes the chosen form.
    settings.timeBase = 0;
    HoldTone(2.0);
    Click(kAnalyseButton);
    const fixtures::Bytes midi = fixtures::ReadFile("tmp.mid");
    ASSERT_GT(midi.size(), 14u);
    // Bytes 12 and 13 of a MIDI file are its time division, high byte first: 0x03E8 is 3 * 256 +
    // 232 = 1000 ticks per beat. The SMPTE form would have E7 28 here.
    EXPECT_EQ(midi[12], 0x03);
    EXPECT_EQ(midi[13], 0xE8);

    EXPECT_EQ(choose(0), (std::vector<bool>{false, true}));
    EXPECT_EQ(engine.choices.milliForm, MilliForm::Smpte);
    EXPECT_EQ(remembered, (std::vector<MilliForm>{MilliForm::Ticks, MilliForm::Smpte}));
}

TEST_F(QtMainWindowTest, TheContextMenuChoosesTheAnalysisAndTheKeysAndShowsTheAboutBox)
{
    std::vector<AnalysisChoice> analyses;
    std::vector<KeyChoice> keys;
    main->Hooks().analysisChosen = [&](AnalysisChoice c) { analyses.push_back(c); };
    main->Hooks().keysChosen = [&](KeyChoice k) { keys.push_back(k); };
    // Without a model the neural analysis cannot be taken.
    std::vector<MenuItem> expected = {
        {"Analysis: note spectrum", true, true},
        {"Analysis: neural network (no model installed)", false, false},
        {"Keys as analysed (440 Hz is key 57)", true, true},
        {"Standard keys (440 Hz is key 69)", false, true},
        {"Tempo: as set", true, true},
        {"Tempo: found in the wave", false, true},
        {"Pitch bends: none", true, false},
        {"Pitch bends: for a note alone on its channel", false, false},
        {"Pitch bends: overlapping notes spread over free channels", false, false},
        {"Millisecond timing as SMPTE frames (E7 28)", true, true},
        {"Millisecond timing as 1000 ticks per beat (for players)", false, true},
    };
#if defined(SORVANEL_HAS_PICTURE)
    // This entry exists only in builds with the picture window, and stays disabled until there is
    // an analysis to show.
    expected.push_back({"Show the picture of the analysis", false, false});
#endif
    expected.push_back({"About Sorvanel", false, true});
    // Picks the disabled neural item on purpose. The spectrum analysis must stay chosen and the
    // hook must stay silent.
    EXPECT_EQ(OpenMenu("Analysis: neural network (no model installed)"), expected);
    EXPECT_EQ(state.analysis, AnalysisChoice::Spectrum);
    EXPECT_TRUE(analyses.empty());

    OpenMenu("Standard keys (440 Hz is key 69)");
    // The offset is added to the analysed key: 57 + 12 = 69.
    EXPECT_EQ(engine.choices.keyOffset, 12);
    EXPECT_EQ(keys, std::vector<KeyChoice>{KeyChoice::Standard});
    // A tone of note 57 is written as key 69.
    HoldTone(2.0);
    Click(kAnalyseButton);
    const fixtures::Bytes midi = fixtures::ReadFile("tmp.mid");
    // 0x90 is a note-on on channel 0, followed by the key. The velocity is left out of the search,
    // as it does not matter here.
    const fixtures::Bytes noteOn69 = {0x90, 69};
    EXPECT_NE(std::search(midi.begin(), midi.end(), noteOn69.begin(), noteOn69.end()), midi.end());
    OpenMenu("Keys as analysed (440 Hz is key 57)");
    EXPECT_EQ(engine.choices.keyOffset, 0);

    {
        // Made before the menu opens, since the About box blocks until it is answered. The block
        // ends this answerer before the one further down is made, so two never compete for a box.
        BoxAnswerer answerer(QMessageBox::Ok);
        OpenMenu("About Sorvanel");
        EXPECT_EQ(answerer.texts,
                  std::vector<std::string>{AboutText(nullptr) + " | About Sorvanel"});
    }

    // The checks above need no model and have run by now; a skip leaves out only the part below.
    if (!TestModels().Get()) GTEST_SKIP() << "no usable model: " << TestModels().Message();
    main->Hooks().neuralModel = &TestModels();
    const std::vector<MenuItem> items = OpenMenu("Analysis: neural network");
    ASSERT_GE(items.size(), 2u);
    // The item has lost its remark about the missing model. It is still unchecked, because the
    // items were noted before the choice took effect.
    EXPECT_EQ(items[1], (MenuItem{"Analysis: neural network", false, true}));
    EXPECT_EQ(state.analysis, AnalysisChoice::Neural);
    EXPECT_EQ(analyses, std::vector<AnalysisChoice>{AnalysisChoice::Neural});
    BoxAnswerer answerer(QMessageBox::Ok);
    OpenMenu("About Sorvanel");
    EXPECT_EQ(answerer.texts,
              std::vector<std::string>{AboutText(&TestModels()) + " | About Sorvanel"});
}

TEST_F(QtMainWindowTest, ANeuralAnalyseCountsDownAndAConfirmedStopEndsIt)
{
    if (!TestModels().Get()) GTEST_SKIP() << "no usable model: " << TestModels().Message();
    main->Hooks().neuralModel = &TestModels();
    ASSERT_EQ(ChooseAnalysis(main->Window(), AnalysisChoice::Neural), AnalysisChoice::Neural);
    engine.choices.threads = 2;  // a run long enough to be stopped on a loaded machine
    // The neural tests' notes, 8-bit at 11025 Hz, over and over: 4.4 minutes.
    const std::vector<float> piece = neural::testing::FixtureSignal(11025, true);
    fixtures::Bytes samples;
    // Samples go from -1..1 to unsigned bytes around 128: 0.5 becomes 192, -1.0 becomes 0, and 1.0
    // would be 256 and is held at 255.
    for (int i = 0; i < 120; ++i)
        for (float v : piece)
            samples.push_back(
                static_cast<std::uint8_t>(std::clamp(128.0 + std::round(v * 128.0), 0.0, 255.0)));
    const auto length = static_cast<long long>(samples.size());
    HoldWave(fixtures::Wave8(samples), "notes.wav");

    BoxAnswerer answerer(QMessageBox::Ok);
    std::vector<long long> counts;
    // Notes the countdown at each call and presses Stop at the second, when the run is certain to
    // have begun.
    services.onProgress = [&](int window) {
        counts.push_back(Text(kProgressField).toLongLong());
        if (window != 2) return;
        // During a run the stop button is the only enabled control, which keeps a second command
        // from starting inside the first.
        EXPECT_EQ(Enabled(), std::set<int>{kAnalysisStopButton});
        EXPECT_EQ(Text(kMidiNameField), "Analysis walking");
        Click(kAnalysisStopButton);
    };
    Click(kAnalyseButton);

    EXPECT_EQ(answerer.texts, std::vector<std::string>{"Stop the analysis ? | Sorvanel"});
    // Two counts prove that the hook reached its second call, where Stop is pressed.
    ASSERT_GE(counts.size(), 2u);
    EXPECT_LE(counts.front(), length);
    // Read from the back the counts must not fall, which means that in time they never rise. Equal
    // neighbours pass, as in 300, 200, 200.
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend()));
    EXPECT_GT(counts.back(), 0) << "stopped before the end";
    // A stopped neural run leaves a file but does not offer it for playing, so the flag and the
    // file differ here.
    EXPECT_FALSE(state.midiAvailable);
    EXPECT_FALSE(W(kMidiPlayButton)->isEnabled());
    EXPECT_TRUE(std::filesystem::exists("tmp.mid")) << "the notes found so far";
    EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
    EXPECT_EQ(Text(kMidiNameField), "tmp.mid");
    EXPECT_EQ(Text(kProgressField), "");
}

#if defined(SORVANEL_HAS_PICTURE)
TEST_F(QtMainWindowTest, ThePictureWindowShowsEachAnalysisAndTheMenuReopensIt)
{
    // A missing entry comes back with `enabled` true, the default. The first check below therefore
    // fails on it, and the later one is covered by OpenMenu, which reports a text it cannot find.
    const auto pictureItem = [](const std::vector<MenuItem>& items) {
        for (const MenuItem& i : items)
            if (i.text == "Show the picture of the analysis") return i;
        return MenuItem{"missing"};
    };
    EXPECT_FALSE(pictureItem(OpenMenu()).enabled) << "nothing to show before an analysis";
    // The window is not made before there is a picture to show.
    EXPECT_EQ(main->PictureWindow(), nullptr);

    // Note 57 for two seconds: written on channel 0.
    HoldTone(2.0);
    Click(kAnalyseButton);
    AnalysisPictureWindow* window = main->PictureWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Beside the main window as far as the screen allows, which keeps the
    // focus.
    const QRect area = frame->screen()->availableGeometry();
    const QRect beside = window->frameGeometry();
    // (The test screen has room for the main window and a narrower picture.)
    ASSERT_GE(area.width(), frame->frameGeometry().width() + 320 + 8);
    EXPECT_FALSE(beside.intersects(frame->frameGeometry()))
        << beside.x() << "," << beside.y() << " " << beside.width() << "x" << beside.height()
        << " and the main window's " << frame->frameGeometry().x() << ","
        << frame->frameGeometry().y() << " " << frame->frameGeometry().width() << "x"
        << frame->frameGeometry().height();
    // QRect::bottom() is the last row inside, hence the + 1. With an area of rows 0 to 599 and a
    // picture 520 high, the top may be at most 599 + 1 - 520 = 80. A main window lower than that
    // gets a picture moved up to fit.
    EXPECT_EQ(beside.top(), std::clamp(frame->frameGeometry().top(), area.top(),
                                       area.bottom() + 1 - beside.height()));
    EXPECT_EQ(QApplication::activeWindow(), frame);
    EXPECT_EQ(window->windowTitle().toStdString(),
              "Analysis picture: Spectrum analysis of tone.wav");
    const picture::PictureRecord* record = window->Picture();
    ASSERT_NE(record, nullptr);
    // Several notes may match; the last one found is used.
    const picture::WrittenNote* note = nullptr;
    for (const picture::WrittenNote& n : record->notes)
        if (record->rows[n.row].label == NoteName(57) && n.channel == 0) note = &n;
    ASSERT_NE(note, nullptr) << "no note 57 on channel 0 in the picture";
    // The note's middle shows its channel's colour at its strength there.
    const double at = (note->startSeconds + note->endSeconds) / 2;
    // The strength starts at the first pressure point, or at the maximum when there is none. Each
    // later point up to the note's middle replaces it, so the points must be in order of time.
    int velocity = note->pressure.empty() ? picture::kMaxVelocity : note->pressure[0].velocity;
    for (const picture::PressurePoint& p : note->pressure)
        if (p.seconds <= at) velocity = p.velocity;
    // Computed from the canvas as it is now, so the pixel below is sought where this size and view
    // put the note.
    const picture::Layout layout = picture::LayoutFor(
        *record, window->CurrentView(), window->Canvas()->width(), window->Canvas()->height());
    const QRgb pixel = window->Canvas()->grab().toImage().pixel(
        static_cast<int>(layout.XOf(at)), static_cast<int>(layout.RowCentreY(note->row)));
    EXPECT_TRUE(fixtures::NearColour(
        {static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
         static_cast<std::uint8_t>(qBlue(pixel))},
        picture::NoteColour(0, velocity)));

    // Closed, it comes back from the menu.
    window->close();
    // Closing hides the window without destroying it, which is why the same pointer may still be
    // used below.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(pictureItem(OpenMenu("Show the picture of the analysis")).enabled);
    EXPECT_TRUE(window->isVisible());

    // The next analysis replaces the picture in the same window.
    HoldWave(fixtures::ReadFile(SORVANEL_EXAMPLE_WAVE), "examples/melody.wav");
    Click(kAnalyseButton);
    // The same window is kept and its record exchanged. `record` may be gone by now, so it is
    // compared as an address and not read.
    EXPECT_EQ(main->PictureWindow(), window);
    EXPECT_EQ(window->windowTitle().toStdString(),
              "Analysis picture: Spectrum analysis of examples/melody.wav");
    EXPECT_NE(window->Picture(), record);
    EXPECT_GT(window->Picture()->notes.size(), 5u);
    Screenshot("picture_window.png", window);

    // It closes with the frame.
    frame->close();
    EXPECT_FALSE(window->isVisible());
}
#endif

TEST_F(QtMainWindowTest, TheStopButtonAsksDuringTheRunAndCancelLetsItGoOn)
{
    HoldTone(3.0);
    BoxAnswerer answerer(QMessageBox::Cancel);
    // After Cancel the press, then its release, reach the button.
    int stopClicks = 0;
    // Counts whole clicks on the stop button, so a press that was lost or delivered twice because
    // of the message box would show.
    QObject::connect(qobject_cast<QPushButton*>(W(114)), &QPushButton::clicked,
                     [&] { ++stopClicks; });
    services.onProgress = [&](int window) {
        if (window != 2) return;
        EXPECT_EQ(Enabled(), std::set<int>{114});
        EXPECT_EQ(Text(112), "Analysis walking");
        Screenshot("main_window_analysing.png");
        Click(114);
        Click(101);  // disabled, and held back: nothing happens
    };
    Click(108);

    EXPECT_EQ(answerer.texts, std::vector<std::string>{"Stop the analysis ? | Sorvanel"});
    EXPECT_EQ(stopClicks, 1);
    EXPECT_TRUE(state.midiAvailable);
    // The conversion saves the held wave to a file for the analysis and asks nothing else of the
    // device. That file is gone again at the end.
    EXPECT_EQ(device.calls, std::vector<std::string>{"save 1 tmp.wav"});
    EXPECT_TRUE(std::filesystem::exists("tmp.mid"));
    EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
    EXPECT_EQ(Text(112), "tmp.mid");
    EXPECT_EQ(Text(113), "");
    EXPECT_TRUE(W(109)->isEnabled());
}

TEST_F(QtMainWindowTest, ConfirmingTheStopEndsTheRunWithoutAFile)
{
    HoldTone(3.0);
    BoxAnswerer answerer(QMessageBox::Ok);
    services.onProgress = [&](int window) {
        // Stops the run by the space bar instead of the mouse, which goes another way through the
        // button and must lead to the same question.
        if (window == 2) QTest::keyClick(W(114), Qt::Key_Space);
    };
    W(114)->setFocus();  // keys reach the stop button when it has the focus
    Click(108);

    EXPECT_EQ(answerer.texts, std::vector<std::string>{"Stop the analysis ? | Sorvanel"});
    EXPECT_FALSE(state.midiAvailable);
    // Unlike a stopped neural run, a stopped spectrum run leaves no file. The name field still
    // shows tmp.mid.
    EXPECT_FALSE(std::filesystem::exists("tmp.mid"));
    EXPECT_FALSE(W(109)->isEnabled());
    EXPECT_EQ(Text(112), "tmp.mid");
}

TEST_F(QtMainWindowTest, ClosingDuringTheRunWaitsForItsEnd)
{
    HoldTone(2.0);
    // Starts as true so that the test fails if the hook never gets to its second call and closes
    // nothing.
    bool closedDuringRun = true;
    services.onProgress = [&](int window) {
        if (window != 2) return;
        frame->close();
        // Looked at straight after close(), still inside the run: the frame must stay until the
        // conversion has returned.
        closedDuringRun = !frame->isVisible();
    };
    Click(108);
    EXPECT_FALSE(closedDuringRun);
    EXPECT_TRUE(std::filesystem::exists("tmp.mid"));
    EXPECT_TRUE(state.midiAvailable);
    // Gives the event loop time to carry out the close that was put off. The path must then have
    // been saved once, not once for the request and again for the real close.
    QTest::qWait(50);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(pathSaves, 1);
}

TEST_F(QtMainWindowTest, ShutDownShowsTheFarewellThenStopsTheRecording)
{
    Click(101);
    // Closing the frame saves the path but leaves the recording going; EndProgram is what ends it.
    frame->close();
    EXPECT_EQ(pathSaves, 1);
    EXPECT_FALSE(frame->isVisible());

    BoxAnswerer answerer(QMessageBox::Ok);
    std::vector<std::string> callsAtBox;
    // The calls are copied while the farewell is on screen. They still end with the recording,
    // which shows that stop and close come after the answer.
    answerer.onBox = [&] {
        callsAtBox = device.calls;
        // The recording's end arriving now finds no window, and no harm.
        device.Notify(WaveDevice::Notification::Successful, 1);
    };
    EXPECT_EQ(main->EndProgram(), 1);

    EXPECT_EQ(answerer.texts, std::vector<std::string>{engine.choices.contactText + " | Hello !"});
    EXPECT_EQ(callsAtBox, (std::vector<std::string>{"open ", "record 1 30000"}));
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"open ", "record 1 30000", "stop 1", "close 1"}));
    // The frame is gone and the state no longer names a device, so nothing is left to stop or
    // close a second time.
    EXPECT_EQ(main->Frame(), nullptr);
    EXPECT_EQ(state.waveDevice, -1);
}

// With the real wave device and no sound server needed: a wave file is
// opened through the prompt and converted.
TEST(QtMainWindowWithTheWaveDevice, OpensAWaveFileAndConvertsIt)
{
    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    std::filesystem::current_path(dir.path());
    // The accented letter makes the path differ between encodings, so the name has to survive the
    // way from the prompt to the field unchanged.
    const std::filesystem::path wave = dir.path() / "chanté.wav";
    fixtures::WriteFile(wave, fixtures::Wave8(fixtures::Sine(fixtures::NoteHz(60), 11025 * 2)));

    QtEngineServices services;
    QtWaveDevice device;
    FakeFileDialogs dialogs;
    AnalysisSettings settings;
    NoteStates notes{};
    ConversionState engine(settings, notes, services);
    MainWindowState state;
    {
        MainWindowWidget main(state, services, device, engine, &dialogs);
        main.CreateWindows().show();
        QtTemplateDialog* dialog = main.Dialog();
        // One accepted prompt is queued, with the path to return. Without an answer the fake
        // prompt would count as cancelled, as in the test of the buttons.
        dialogs.answers = {{true, wave.string()}};
        QTest::mouseClick(dialog->Control(kOpenButton), Qt::LeftButton);
        EXPECT_EQ(dialog->GetText(kWaveNameField, 260), wave.string());
        ASSERT_TRUE(dialog->IsEnabled(kAnalyseButton));

        QTest::mouseClick(dialog->Control(kAnalyseButton), Qt::LeftButton);
        EXPECT_TRUE(state.midiAvailable);
        EXPECT_TRUE(dialog->IsEnabled(kMidiPlayButton));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp.wav"));
    }
    std::filesystem::current_path(saved);
    // Uses the full path, as the working directory has been changed back. More than 14 bytes means
    // that the file goes on after its header.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "tmp.mid"), 14u);
}

}  // namespace
}  // namespace sorvanel::testing
