// The real setup dialog on Qt, off screen: its controls and their places,
// the focus and tab order, the scroll bars' movements, typing limits, the
// ways it ends, and a picture of it for the documentation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/setup_dialog_widget.h"
#include "resources/setup_dialog_template.h"
#include "tests/support/test_services.h"

namespace sorvanel {
namespace {

// The tests start from a fresh copy of these settings. The dialog writes into the object it is
// given, as the checks on `settings` after a scroll show, so each test declares the settings
// before the dialog and they outlive it.
AnalysisSettings StartUpSettings()
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    return settings;
}

TEST(SetupDialogWidget, ControlsSitWhereTheTemplatePutsThem)
{
    AnalysisSettings settings = StartUpSettings();
    SetupDialogWidget dialog(settings);
    EXPECT_EQ(dialog.windowTitle(), "Setup for the analysis");
    // The dialog's own unit conversion gives the expected size, so the check follows whatever font
    // metrics that conversion uses instead of fixed pixel numbers.
    EXPECT_EQ(dialog.size(), QSize(dialog.DialogUnitsX(254), dialog.DialogUnitsY(228)));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    // QFont::family() returns the name that was asked for, so this holds even on a machine where
    // Qt draws with a substitute font.
    EXPECT_EQ(dialog.font().family(), "MS Sans Serif");

    const auto placed = [&](const ControlTemplate& c) {
        return QRect(dialog.DialogUnitsX(c.x), dialog.DialogUnitsY(c.y),
                     dialog.DialogUnitsX(c.width), dialog.DialogUnitsY(c.height));
    };
    // A multiset, because the same caption occurs many times and the number of copies is what gets
    // checked. Only labels without an object name go in; controls with an id carry that id as
    // their name.
    std::multiset<std::string> labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->objectName().isEmpty()) labels.insert(label->text().toStdString());
    int edits = 0, bars = 0;
    for (const ControlTemplate& c : kSetupDialogTemplate.controls) {
        // Template entries with id -1 cannot be looked up through Control(), so static texts among
        // them are matched by caption alone and their places are not compared. "to" and "prog"
        // must each occur 16 times, once per MIDI channel 00 to 15; other captions must be unique.
        if (c.id == -1) {
            if (c.kind == ControlKind::Static) {
                EXPECT_EQ(labels.count(std::string(c.text)),
                          c.text == "to" || c.text == "prog" ? 16u : 1u)
                    << std::string(c.text);
            }
            continue;
        }
        QWidget* widget = dialog.Control(c.id);
        // Fatal, because the next line dereferences the widget.
        ASSERT_NE(widget, nullptr) << "control " << c.id;
        EXPECT_EQ(widget->geometry(), placed(c)) << "control " << c.id;
        if (c.kind == ControlKind::Edit) {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(edit, nullptr) << c.id;
            EXPECT_TRUE(edit->hasFrame());
            EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
            ++edits;
        } else if (c.kind == ControlKind::VerticalScrollBar) {
            auto* bar = qobject_cast<QScrollBar*>(widget);
            ASSERT_NE(bar, nullptr) << c.id;
            EXPECT_EQ(bar->orientation(), Qt::Vertical);
            EXPECT_FALSE(bar->focusPolicy() & Qt::TabFocus) << "scroll bars are no tab stops";
            ++bars;
        }
    }
    // The totals keep the loop honest: if the template lost some of its fields, the checks above
    // would simply run less often and still pass.
    EXPECT_EQ(edits, 50);
    EXPECT_EQ(bars, 2);
    EXPECT_EQ(labels.count("MIDI channel 00 = from"), 1u);
    EXPECT_EQ(labels.count("MIDI channel 15 = from"), 1u);
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.Control(1))->text(), "Close");
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.Control(1))->isDefault());
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.Control(167))->text(), "Load");
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.Control(168))->text(), "Save");
}

TEST(SetupDialogWidget, OpensOnCloseAndTabsInTheTemplatesOrder)
{
    QWidget owner;
    // The owner stands away from the screen's origin, so a dialog placed at 19, 16 dialog units
    // from the screen's corner instead of the owner's would fail the position check.
    owner.setGeometry(100, 80, 600, 500);
    owner.show();
    AnalysisSettings settings = StartUpSettings();
    SetupDialogWidget dialog(settings, &owner);
    EXPECT_EQ(dialog.pos(),
              owner.mapToGlobal(QPoint(dialog.DialogUnitsX(19), dialog.DialogUnitsY(16))));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(1));

    std::vector<int> order;
    QWidget* w = dialog.Control(1);
    // Each round records the current stop and then moves to the next one. After as many rounds as
    // there are tab stops, `w` must be back at Close, which is checked below.
    for (std::size_t i = 0; i < kSetupDialogTemplate.tabOrder.size(); ++i) {
        order.push_back(w->objectName().toInt());
        // Qt's focus chain also runs through widgets that Tab skips, such as the scroll bars here,
        // so the walk steps on until it meets a tab stop belonging to this dialog. It moves at
        // least once, or it would stay on the current stop.
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || w->window() != &dialog);
    }
    // Joined into one string so that a failure prints both orders in full. The generic parameter
    // lets the vector and the template's own container share the code.
    const auto joined = [](const auto& ids) {
        std::string text;
        for (int id : ids) text += std::to_string(id) + " ";
        return text;
    };
    EXPECT_EQ(joined(order), joined(kSetupDialogTemplate.tabOrder));
    EXPECT_EQ(w, dialog.Control(1))
        << "the order wraps round to Close, not to " << w->metaObject()->className() << " "
        << w->objectName().toStdString();

    // The start-up settings as the dialog shows them.
    EXPECT_EQ(dialog.GetText(101, 10), "36");
    // Fields 133 and 149 show channel 0's limits as note names. The octave is the note divided by
    // 12, less 2: 36 is 3 * 12 + 0, hence C(1), and 80 is 6 * 12 + 8, hence G#(4).
    EXPECT_EQ(dialog.GetText(133, 10), "C(1)");
    EXPECT_EQ(dialog.GetText(149, 10), "G#(4)");
    EXPECT_EQ(dialog.GetText(187, 10), "480");
    // The bars run opposite to their settings: position 80 stands for filter 100 - 80 = 20, and
    // position 17 for sustain 20 - 17 = 3.
    EXPECT_EQ(dialog.GetScrollPos(165), 80);
    EXPECT_EQ(dialog.GetScrollPos(186), 17);
}

TEST(SetupDialogWidget, ScrollBarsMoveByLinePageThumbAndEnds)
{
    AnalysisSettings settings = StartUpSettings();
    SetupDialogWidget dialog(settings);
    auto* filter = qobject_cast<QScrollBar*>(dialog.Control(165));
    auto* sustain = qobject_cast<QScrollBar*>(dialog.Control(186));

    // Filter is 100 minus the position, so 1 to 100 gives 99 to 0. Sustain is 20 minus the
    // position but at least 1, which is why positions 20 and 19 both expect 1. Both settings are
    // listed at each step, so a bar that changed the other's setting would be noticed.
    const struct {
        QScrollBar* bar;
        QAbstractSlider::SliderAction action;
        int position;
        int filter, sustain;
    } steps[] = {
        {filter, QAbstractSlider::SliderSingleStepAdd, 81, 19, 3},
        {filter, QAbstractSlider::SliderPageStepSub, 71, 29, 3},
        {filter, QAbstractSlider::SliderToMinimum, 1, 99, 3},
        {filter, QAbstractSlider::SliderSingleStepSub, 1, 99, 3},  // stays in range
        {filter, QAbstractSlider::SliderToMaximum, 100, 0, 3},
        {filter, QAbstractSlider::SliderPageStepAdd, 100, 0, 3},
        {sustain, QAbstractSlider::SliderToMaximum, 20, 0, 1},
        {sustain, QAbstractSlider::SliderSingleStepSub, 19, 0, 1},
        {sustain, QAbstractSlider::SliderToMinimum, 1, 0, 19},
    };
    // The steps share one dialog and build on each other, so their order matters: 80 goes to 81 by
    // a line, then to 71 by a page of 10.
    for (const auto& s : steps) {
        s.bar->triggerAction(s.action);
        EXPECT_EQ(s.bar->value(), s.position) << "action " << s.action;
        EXPECT_EQ(settings.filter, s.filter) << "action " << s.action;
        EXPECT_EQ(settings.sustain, s.sustain) << "action " << s.action;
    }
    EXPECT_EQ(dialog.GetText(166, 10), "0");
    EXPECT_EQ(dialog.GetText(185, 10), "19");

    // Dragging the thumb stores each position on the way.
    filter->setSliderDown(true);
    // While the slider is held down, a new position counts as a drag. The setting is checked
    // before the release, so storing only when the thumb is let go would fail: 100 - 60 = 40.
    filter->setSliderPosition(60);
    EXPECT_EQ(settings.filter, 40);
    filter->setSliderPosition(45);
    filter->setSliderDown(false);
    EXPECT_EQ(settings.filter, 55);
    EXPECT_EQ(dialog.GetText(166, 10), "55");
}

// A press on one of the bar's arrows, with the mouse.
void ClickArrow(QScrollBar* bar, QStyle::SubControl arrow)
{
    // Where an arrow lies depends on the style, so the option describes the bar's present state
    // and the style is asked for the rectangle. It is filled by hand because the bar's own
    // initStyleOption() is protected.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const QRect rect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar);
    QTest::mouseClick(bar, Qt::LeftButton, {}, rect.center());
}

// Values from a setup file beyond what the bars show: an arrow at the end
// where the bar is pinned still stores the bar's value.
TEST(SetupDialogWidget, ArrowsAtTheEndsOfTheBarsStoreTheirValue)
{
    // Filter 150 would need position 100 - 150 = -50, so the bar rests at 1 and its upper arrow
    // stores 99. Filter -5 would need 105, so it rests at 100 and the lower arrow stores 0.
    // Sustain 0 sits at 20, where the lower arrow stores the minimum of 1; sustain 40 rests at 1
    // and gives 19.
    const struct {
        int setupFilter, setupSustain;
        int bar;
        QStyle::SubControl arrow;
        int filter, sustain;
        const char* shown;
    } cases[] = {
        {150, 3, 165, QStyle::SC_ScrollBarSubLine, 99, 3, "99"},
        {-5, 3, 165, QStyle::SC_ScrollBarAddLine, 0, 3, "0"},
        {20, 0, 186, QStyle::SC_ScrollBarAddLine, 20, 1, "1"},
        {20, 40, 186, QStyle::SC_ScrollBarSubLine, 20, 19, "19"},
    };
    for (const auto& c : cases) {
        AnalysisSettings settings = StartUpSettings();
        settings.filter = c.setupFilter;
        settings.sustain = c.setupSustain;
        SetupDialogWidget dialog(settings);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const int valueField = c.bar == 165 ? 166 : 185;
        // The text is the 32-bit value read as unsigned, so a filter of -5 is expected as
        // 4294967291.
        const std::int32_t loaded = c.bar == 165 ? c.setupFilter : c.setupSustain;
        EXPECT_EQ(dialog.GetText(valueField, 10),
                  std::to_string(static_cast<std::uint32_t>(loaded)))
            << "shown as loaded (unsigned) until a bar moves";
        auto* bar = qobject_cast<QScrollBar*>(dialog.Control(c.bar));
        const int before = bar->value();
        ClickArrow(bar, c.arrow);
        // As the value does not change, Qt sends no valueChanged here. Storing must therefore hang
        // on the arrow's action itself, and code moved to valueChanged would fail the checks
        // below.
        EXPECT_EQ(bar->value(), before) << "the bar stood at that end";
        EXPECT_EQ(settings.filter, c.filter) << c.setupFilter << "/" << c.setupSustain;
        EXPECT_EQ(settings.sustain, c.sustain) << c.setupFilter << "/" << c.setupSustain;
        EXPECT_EQ(dialog.GetText(valueField, 10), c.shown);
    }
}

TEST(SetupDialogWidget, TypingIsLimitedButProgramTextIsNot)
{
    AnalysisSettings settings = StartUpSettings();
    settings.tempo = 65516;  // as a setup file can bring it in
    SetupDialogWidget dialog(settings);
    dialog.show();
    auto* tempo = qobject_cast<QLineEdit*>(dialog.Control(188));
    // Five characters stand in a field that accepts four when typed. QLineEdit's own maxLength
    // would cut text set by the program too, so it cannot replace the dialog's way of limiting.
    EXPECT_EQ(tempo->text(), "65516");
    tempo->setFocus();
    // Moves the cursor to the end without selecting, so that Backspace takes one digit and not a
    // whole selection.
    tempo->end(false);
    QTest::keyClick(tempo, Qt::Key_Backspace);  // shortening is allowed
    EXPECT_EQ(tempo->text(), "6551");
    // Four characters are already the limit, so the 9 is refused.
    QTest::keyClicks(tempo, "9");
    EXPECT_EQ(tempo->text(), "6551");

    auto* from = qobject_cast<QLineEdit*>(dialog.Control(101));
    from->clear();
    QTest::keyClicks(from, "1234");
    EXPECT_EQ(from->text(), "123");
    auto* timeBase = qobject_cast<QLineEdit*>(dialog.Control(187));
    timeBase->clear();
    // The limit counts characters, not the number's size: of "004800" the first five are kept,
    // leading zeros included.
    QTest::keyClicks(timeBase, "004800");
    EXPECT_EQ(timeBase->text(), "00480");
}

TEST(SetupDialogWidget, EndsByButtonEnterAndEscape)
{
    // Close, Load, Save and Enter take over the typed upper note 90, while Escape leaves the
    // start-up value 80. Enter gives the same result as Close, the default button. Key_unknown
    // only fills the column in the rows that use a button.
    const struct {
        const char* name;
        int button;  // 0: a key
        Qt::Key key;
        int result;
        int toNote;
    } cases[] = {
        {"Close", 1, Qt::Key_unknown, 1, 90},  {"Load", 167, Qt::Key_unknown, 3, 90},
        {"Save", 168, Qt::Key_unknown, 4, 90}, {"Enter", 0, Qt::Key_Return, 1, 90},
        {"Escape", 0, Qt::Key_Escape, 2, 80},
    };
    for (const auto& c : cases) {
        AnalysisSettings settings = StartUpSettings();
        SetupDialogWidget dialog(settings);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        dialog.SetText(117, "90");
        // A bar stores its value at once, not when the dialog ends, so even Escape leaves filter
        // at 100 - 1 = 99.
        qobject_cast<QScrollBar*>(dialog.Control(165))
            ->triggerAction(QAbstractSlider::SliderToMinimum);
        if (c.button)
            QTest::mouseClick(dialog.Control(c.button), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, c.key);
        EXPECT_FALSE(dialog.isVisible()) << c.name;
        EXPECT_EQ(dialog.result(), c.result) << c.name;
        EXPECT_EQ(settings.channels[0].toNote, c.toNote) << c.name;
        EXPECT_EQ(settings.filter, 99) << c.name << ": the bar's value stays";
    }
}

TEST(SetupDialogWidget, SetupCommandLoadsAfterTheDialogCloses)
{
    // The accented letter tests that a name outside ASCII survives saving and loading. Its UTF-8
    // bytes are copied into a std::string below because std::u8string does not convert to one.
    const auto file =
        std::filesystem::temp_directory_path() / std::filesystem::path(u8"sorvanel-qt-é.ST");
    AnalysisSettings saved = StartUpSettings();
    saved.channels[2] = {40, 50, 7};
    saved.tempo = 100;
    NormaliseSettings(saved);
    TestServices services;
    SetupFiles files(services);
    const std::u8string u8 = file.u8string();
    const std::string name(u8.begin(), u8.end());
    // This callback takes the place of the file prompt: it fills in the path and returns 1 for a
    // choice made.
    files.SaveSetupFile(saved, [&](std::string& b, PromptMode, FileKind) {
        b = name;
        return 1;
    });

    AnalysisSettings settings = StartUpSettings();
    int dialogs = 0;
    // Runs from the event loop while the dialog is open, and does nothing if no setup dialog is
    // the active modal widget. The count shows afterwards that Load really was pressed.
    const auto pressLoad = [&] {
        if (auto* open = qobject_cast<SetupDialogWidget*>(QApplication::activeModalWidget())) {
            ++dialogs;
            QTest::mouseClick(open->Control(167), Qt::LeftButton);
        }
    };
    // Must be queued before RunSetupCommand, which does not return until the dialog has ended.
    QTimer::singleShot(0, pressLoad);
    // Should the dialog not be found, end it rather than wait for ever.
    QTimer giveUp;
    // A local timer, not a static singleShot, so that it dies with this test and cannot end a
    // dialog of a later one.
    giveUp.setSingleShot(true);
    // Ends the dialog with 2, the result of Escape. The test then fails on the dialog count
    // instead of hanging.
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<SetupDialogWidget*>(w)) d->EndDialog(2);
    });
    giveUp.start(10000);
    RunSetupCommand(nullptr, settings, files, [&](std::string& b, PromptMode mode, FileKind kind) {
        EXPECT_EQ(mode, PromptMode::Open);
        EXPECT_EQ(kind, FileKind::Setup);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog is gone first";
        b = name;
        return 1;
    });
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(settings, saved);
    EXPECT_TRUE(services.events.empty());
    std::filesystem::remove(file);
}

TEST(SetupDialogWidget, Screenshot)
{
    AnalysisSettings settings = StartUpSettings();
    // The two ranges adjoin channel 0's start-up range of 36 to 80 without overlapping it: 81 to
    // 95 above and 12 to 35 below.
    settings.channels[1] = {81, 95, 40};
    settings.channels[2] = {12, 35, 32};
    NormaliseSettings(settings);
    SetupDialogWidget dialog(settings);
    dialog.show();
    const std::filesystem::path docs = SORVANEL_DOCS_DIR;
    std::filesystem::create_directories(docs);
    const QString path = QString::fromStdString((docs / "setup_dialog.png").string());
    // grab() renders the widget itself and does not copy the screen, so it works off screen.
    // save() returns false when the picture cannot be written, which fails the test.
    ASSERT_TRUE(dialog.grab().save(path, "PNG"));
}

}  // namespace
}  // namespace sorvanel
