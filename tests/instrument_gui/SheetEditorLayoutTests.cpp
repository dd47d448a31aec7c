// The instrument editor's tree and its layout at every zoom step: ids, texts and tooltips, the 17
// parameter rows and their attachments, the canvas and its transform, the look-and-feel's UI scale,
// the stored zoom, the size limits and the slider texts.
#include "tests/instrument_gui/EditorTestSupport.h"

#include "instrument/ScaledPanel.h"
#include "tavo_ui/about/AboutPanel.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrilon::test
{
namespace
{

// One row of the parameter table. Its place in the array counts as well as its contents: the row
// test passes the same index to getParameterLabel, so a row moved here without the same move in
// the editor fails on label text and bounds.
struct RowExpectation
{
    // Serves as both the component id and the parameter id, so one string finds the control in the
    // tree and its parameter in the processor.
    const char* id;
    // True expects a ComboBox over an AudioParameterChoice, false a rotary Slider. The rectangles
    // differ with it: a choice has its label above the box, while a slider's label starts where
    // the slider ends, as for thickness, where 128 + 98 = 226.
    bool choice;
    const char* label;
    // Both are in the canvas's own unscaled coordinates, so the same numbers hold at each zoom
    // step.
    juce::Rectangle<int> labelRect, controlRect;
};

// Rows in table order with the rectangles the layout must give them.
const RowExpectation rows[] = {
    { "material", true, "Material", { 484, 78, 130, 16 }, { 484, 96, 142, 24 } },
    { "mounting", true, "Mounting", { 630, 78, 130, 16 }, { 630, 96, 142, 24 } },
    { "damping", true, "Damping", { 776, 78, 130, 16 }, { 776, 96, 142, 24 } },
    { "thickness", false, "Thickness", { 484, 226, 80, 14 }, { 484, 128, 80, 98 } },
    { "width", false, "Width", { 580, 226, 80, 14 }, { 580, 128, 80, 98 } },
    { "height", false, "Height", { 676, 226, 80, 14 }, { 676, 128, 80, 98 } },
    { "gesture", true, "Gesture", { 484, 286, 130, 16 }, { 484, 304, 142, 24 } },
    { "keyMode", true, "Key Mode", { 776, 286, 130, 16 }, { 776, 304, 142, 24 } },
    { "beater", true, "Beater", { 630, 286, 130, 16 }, { 630, 304, 142, 24 } },
    { "hardness", false, "Hardness", { 484, 434, 80, 14 }, { 484, 336, 80, 98 } },
    { "outputLevel", false, "Level", { 580, 434, 80, 14 }, { 580, 336, 80, 98 } },
    { "shake", false, "Shake", { 676, 434, 80, 14 }, { 676, 336, 80, 98 } },
    { "shakeRate", false, "Shake Rate", { 772, 434, 80, 14 }, { 772, 336, 80, 98 } },
    { "scrapePressure", false, "Pressure", { 484, 590, 80, 14 }, { 484, 492, 80, 98 } },
    { "scrapeSpeed", false, "Speed", { 568, 590, 80, 14 }, { 568, 492, 80, 98 } },
    { "malletGive", false, "Give", { 652, 590, 80, 14 }, { 652, 492, 80, 98 } },
    { "grip", false, "Grip", { 736, 590, 80, 14 }, { 736, 492, 80, 98 } },
};

// The fixed components by id, with their design rectangles.
const std::map<juce::String, juce::Rectangle<int>> fixedRects = {
    { "versionLabel", { 250, 4, 84, 36 } },   { "updateButton", { 338, 10, 128, 24 } },
    { "presetBar", { 654, 8, 240, 28 } },     { "helpButton", { 906, 11, 22, 22 } },
    { "sheetView", { 16, 60, 440, 440 } },    { "scrapeDesign", { 16, 510, 120, 24 } },
    { "scrapeDesigner", { 16, 540, 440, 168 } }, { "sheetKeyStrip", { 16, 716, 908, 28 } },
    { "exportButton", { 472, 630, 140, 32 } }, { "dragHandle", { 620, 630, 140, 32 } },
    { "exportStatus", { 768, 630, 156, 32 } }, { "fullThunderToggle", { 472, 668, 140, 24 } },
    { "scrapeButton", { 828, 522, 84, 36 } },
};

// Works in two passes. Components with an id are looked up from a table, then a recursive walk
// finds the title and the group frames, which are recognised by their text and type instead.
TEST (SheetEditorTree, EveryComponentHasItsIdTextAndTooltip)
{
    EditorRig rig;
    auto& e = *rig.editor;

    // A null text or tooltip means that this table makes no claim about it, not that it must be
    // empty. The key strip has no text to compare, and the help button's tooltip is checked
    // further down for being non-empty.
    struct Expect
    {
        const char* id;
        const char* text;
        const char* tooltip;
    };
    const Expect expected[] = {
        { "versionLabel", "v1.1.1", "Your installed version. Click for the window zoom and to check for updates." },
        { "updateButton", "Check for Updates", "Check online whether a newer version of Kestrilon exists. Nothing is checked until you click." },
        { "helpButton", "?", nullptr },
        { "exportButton", "Export WAV...", "Render one hit of this sheet to a WAV file." },
        { "fullThunderToggle", "Full thunder",
          "Renders Shake at studio quality and lets the hand shake more than twice as hard as live play, for the biggest "
          "thunder. The export takes longer and sounds bigger than what you hear while playing. Works when the sheet hangs "
          "from a top bar." },
        { "scrapeButton", "Scrape",
          "Hold to scrape the tool along the dashed path on the sheet at full Pressure. The mod wheel and aftertouch do the "
          "same from MIDI." },
        { "scrapeDesign", "Edit Path",
          "Edit the scrape path on the sheet instead of striking it: click to add a path point, drag to move it, or "
          "right-click to remove it." },
        { "sheetKeyStrip", nullptr, "Which key plays what. Drag a MIDI part onto these keys to mix strikes, mallets and scrapes." },
        { "scrapeSlot1", "1", "Three stored scrapes, on keys C2, D2 and E2 of the articulation map." },
        { "scrapeSlot2", "2", "Three stored scrapes, on keys C2, D2 and E2 of the articulation map." },
        { "scrapeSlot3", "3", "Three stored scrapes, on keys C2, D2 and E2 of the articulation map." },
    };
    for (const auto& x : expected)
    {
        SCOPED_TRACE (x.id);
        auto* c = findChildById (e, x.id);
        // Stops the test here, since the casts and calls below need a component.
        ASSERT_NE (c, nullptr);
        if (x.text != nullptr)
        {
            // Label and Button share no text getter, so the cast chooses which one to ask. A
            // component that is neither is reported as a failure rather than passing without a
            // comparison.
            if (auto* label = dynamic_cast<juce::Label*> (c))
            {
                EXPECT_EQ (label->getText(), x.text);
            }
            else if (auto* button = dynamic_cast<juce::Button*> (c))
            {
                EXPECT_EQ (button->getButtonText(), x.text);
            }
            else
            {
                ADD_FAILURE() << "neither label nor button";
            }
        }
        if (x.tooltip != nullptr)
        {
            EXPECT_EQ (dynamic_cast<juce::TooltipClient*> (c)->getTooltip(), x.tooltip);
        }
    }

    // The button shows just a question mark, so its title and description are what tell a screen
    // reader what it opens.
    auto& help = rig.child<juce::TextButton> ("helpButton");
    EXPECT_EQ (help.getTitle(), "About Kestrilon Instrument");
    EXPECT_TRUE (help.getTooltip().isNotEmpty());
    EXPECT_TRUE (help.getDescription().isNotEmpty());
    // The title is separate from the button text and is spelt with a small u, unlike the "Check
    // for Updates" shown on the button.
    EXPECT_EQ (rig.child<juce::TextButton> ("updateButton").getTitle(), "Check for updates");

    // The title and the group frames.
    bool title = false;
    // Filled in the order of the walk, so the joined string below fixes the number and order of
    // the frames as well as their names and places.
    juce::StringArray groups;
    // A std::function rather than a plain auto lambda, because the body calls itself through the
    // captured name.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        // The title is found by its exact text. If the text changed, none of the checks inside
        // would run, which is why the flag is tested after the walk.
        if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && label->getText() == "Kestrilon Instrument")
        {
            title = true;
            // Both start as true so that the false values expected below must have been written by
            // the call, which returns its answers through these references. With both off, clicks
            // pass through the title to what lies behind it.
            bool self = true, children = true;
            label->getInterceptsMouseClicks (self, children);
            EXPECT_FALSE (self || children);
            EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (16, 4, 232, 36));
            EXPECT_TRUE (label->getFont().isBold());
            EXPECT_FLOAT_EQ (label->getFont().getHeight(), 22.0f);
        }
        if (auto* group = dynamic_cast<juce::GroupComponent*> (&c))
            groups.add (group->getText() + " " + group->getBounds().toString());
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (e);
    EXPECT_TRUE (title);
    // A missing, extra, moved or reordered frame breaks this single comparison. The frames stack
    // with gaps of 8: Sheet ends at 60 + 200 = 260 and Play starts at 268, Play ends at 460 and
    // Scrape starts at 468.
    EXPECT_EQ (groups.joinIntoString ("; "), "Sheet 472 60 452 200; Play 472 268 452 192; Scrape 472 468 452 150");
}

// Keyed by parameter id and read with at(), which throws for a missing key, so a row added to the
// table without a tooltip here fails instead of comparing with an empty string.
const std::map<juce::String, juce::String> rowTooltips = {
    { "material", "The metal the sheet is made of. Changes its pitch and how fast the highs die away." },
    { "mounting", "How the sheet hangs: from a bar along the top, from two corners, held on all edges, or free." },
    { "damping", "A hand or a felt pad resting on the sheet. Shortens the ring, the highs first." },
    { "thickness", "Sheet thickness. Thin sheets rumble and flap; thick sheets ring brighter and clang." },
    { "width", "Sheet width. Bigger sheets go lower and ring longer." },
    { "height", "Sheet height. Bigger sheets go lower and ring longer." },
    { "gesture", "What a click does: strike the sheet or pluck an edge. With Key Mode on Same on all keys, every MIDI note "
                 "does it too (Designed scrape: a held note plays your designed scrape; a click still strikes)." },
    { "keyMode", "Same on all keys: every MIDI note plays the panel's Gesture and Beater. Articulation map: the keys choose "
                 "the beater, scrape, or a hand that mutes the sheet while you hold the key (see the key strip)." },
    { "beater", "What hits the sheet. Hard beaters are brighter; soft mallets bloom." },
    { "hardness", "How hard the beater's face is. Harder is brighter and sharper." },
    { "outputLevel", "Output volume of the sheet." },
    { "shake", "Shakes the sheet by its bottom edge, like a thunder sheet held in one hand. Past about two thirds it rolls "
               "into thunder. Pitch bend shakes it too. Works when the sheet hangs from a top bar. On Windows, Intel Macs and "
               "macOS 11 or 12 it plays in bounces and exports only, for now." },
    { "shakeRate", "How many times a second the hand shakes the sheet, 3 to 10. Slower rates swing the hand further for the "
                   "same speed." },
    { "scrapePressure", "How hard the scraping tool presses while you hold Scrape, or at full mod wheel or aftertouch." },
    { "scrapeSpeed", "How fast the scraping tool travels along its path at full pressure. A lighter press moves it slower." },
    { "malletGive", "How springy the scraping tool is, and the pitch range it squeals in. Low values rumble. Higher values "
                    "squeal higher, on the sheet's own note under the tool." },
    { "grip", "How much the tool grips the metal. At zero it slides silently, like felt." },
};

// Checks the static look of a row first and then drives its control. One rig serves the whole
// loop, so a finished row leaves its parameter moved: choices end on their first item, sliders at
// three quarters of their range.
TEST (SheetEditorTree, SeventeenRowsWithTheirLabelsChoicesAndAttachments)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& tree = rig.processor.parameterTree();

    // The bound must match the length of the rows table, because the index reads both the table
    // and the editor's labels.
    for (int i = 0; i < 17; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* control = findChildById (e, row.id);
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->getParentComponent(), &e.getCanvas());
        EXPECT_EQ (control->getBounds(), row.controlRect);
        EXPECT_EQ (dynamic_cast<juce::TooltipClient*> (control)->getTooltip(), rowTooltips.at (row.id));

        // Labels are reached by index because they carry no id, which is checked below. Giving one
        // the parameter's id would make a lookup by that id ambiguous.
        auto* label = e.getParameterLabel (i);
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getText(), row.label);
        EXPECT_EQ (label->getBounds(), row.labelRect);
        EXPECT_TRUE (label->getComponentID().isEmpty());
        // Preset to the opposite of what is expected, so an answer that was never written cannot
        // pass.
        bool selfClicks = true, childClicks = true;
        label->getInterceptsMouseClicks (selfClicks, childClicks);
        EXPECT_FALSE (selfClicks);
        EXPECT_FALSE (childClicks);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 12.0f);
        EXPECT_FALSE (label->getFont().isBold());
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);

        auto* parameter = tree.getParameter (row.id);
        if (row.choice)
        {
            auto* box = dynamic_cast<juce::ComboBox*> (control);
            ASSERT_NE (box, nullptr);
            const auto& choices = dynamic_cast<juce::AudioParameterChoice*> (parameter)->choices;
            // An assertion rather than an expectation, since the loop below indexes both lists up
            // to this size.
            ASSERT_EQ (box->getNumItems(), choices.size());
            for (int k = 0; k < choices.size(); ++k)
            {
                // ComboBox reserves id 0 for no selection, so ids run one ahead of the choice
                // index: index 0 has id 1, index 1 has id 2.
                EXPECT_EQ (box->getItemId (k), k + 1);
                EXPECT_EQ (box->getItemText (k), choices[k]);
            }
            // The attachment both ways: the box moves the parameter, the parameter moves the box.
            box->setSelectedId (2, juce::sendNotificationSync);
            // Id 2 is the second item, so the parameter must hold index 1. The raw value is a
            // float, hence the rounding before the comparison.
            EXPECT_EQ (juce::roundToInt (tree.getRawParameterValue (row.id)->load()), 1);
            // Zero is the first choice, which the box must then show as id 1.
            setParameter (rig.processor, row.id, 0.0f);
            // Lets any update queued for the message thread reach the box before it is read.
            dispatchPendingMessages();
            EXPECT_EQ (box->getSelectedId(), 1);
        }
        else
        {
            auto* slider = dynamic_cast<juce::Slider*> (control);
            ASSERT_NE (slider, nullptr);
            EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
            EXPECT_EQ (slider->getTextBoxWidth(), 72);
            EXPECT_EQ (slider->getTextBoxHeight(), 18);
            // Passes when the text box accepts typing.
            EXPECT_FALSE (slider->isTextBoxEditable() == false);
            // Slider values are in the parameter's real units, so the range converts between them
            // and the 0 to 1 scale on which the two sides are compared.
            const auto range = parameter->getNormalisableRange();
            slider->setValue (range.convertFrom0to1 (0.25f), juce::sendNotificationSync);
            // The tolerance of 0.01 leaves room for a range that snaps to steps, where exactly a
            // quarter may not be reachable.
            EXPECT_NEAR (parameter->getValue(), 0.25f, 0.01f);
            parameter->setValueNotifyingHost (0.75f);
            dispatchPendingMessages();
            EXPECT_NEAR (range.convertTo0to1 ((float) slider->getValue()), 0.75f, 0.01f);
        }
    }
}

// Moves each of the processor's parameters once and watches the editor's settings revision, so a
// parameter the editor does not listen to shows up by its id in the trace.
TEST (SheetEditorTree, EveryOneOfTheTwentySevenParametersStampsAChange)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // The joined string pins the order of both lists as well as their contents: 17 control ids
    // followed by 10 position ids.
    const auto ids = SheetEditor::controlParameterIds().joinIntoString (" ") + " "
                     + SheetEditor::positionParameterIds().joinIntoString (" ");
    EXPECT_EQ (SheetEditor::controlParameterIds().size() + SheetEditor::positionParameterIds().size(), 27);
    EXPECT_EQ (ids, "material mounting damping thickness width height gesture keyMode beater hardness outputLevel shake "
                    "shakeRate scrapePressure scrapeSpeed malletGive grip strikeX strikeY pickupLX pickupLY pickupRX "
                    "pickupRY scrapeX0 scrapeY0 scrapeX1 scrapeY1");

    for (auto* parameter : rig.processor.getParameters())
    {
        // The base parameter type has no id, so the cast to the type that carries one is needed to
        // name a failing parameter.
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        SCOPED_TRACE (id);
        const auto before = e.getSettingsRevision();
        // Moves the rig's clock on before the change, so that no two changes share a clock
        // reading.
        rig.clock += 7;
        // Jumps to the other half of the range, a move of at least 0.4, so that even a choice
        // lands on another item. A parameter at 0.5 goes to 0.1, one at 0 goes to 0.9.
        parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 0.9f : 0.1f);
        // Exactly one step: a change that came back through the control and was counted again
        // would give two.
        EXPECT_EQ (e.getSettingsRevision(), before + 1);
    }
    // Confirms that the loop covered as many parameters as the two id lists name.
    EXPECT_EQ (rig.processor.getParameters().size(), 27);

    // Closed, the editor hears nothing more.
    rig.close();
    // Nothing is compared afterwards. The call has to get through with the editor closed, which a
    // listener left registered could prevent. The reference e must not be used from here on.
    rig.processor.getParameters()[0]->setValueNotifyingHost (0.5f);
}

//==================================================================================================

struct ZoomCase
{
    double zoom;
    int width, height;
};

// Empty on purpose; it gives the parameterised test a suite name and its ZoomCase.
class SheetEditorZoom : public testing::TestWithParam<ZoomCase>
{
};

// Opens the editor at one zoom and checks that scaling happens in a single place, the canvas
// transform, while the children keep their design rectangles.
TEST_P (SheetEditorZoom, TheCanvasScalesEveryChildFromItsDesignRectangle)
{
    const auto c = GetParam();
    EditorRig::Options options;
    options.zoom = c.zoom;
    EditorRig rig (options);
    auto& e = *rig.editor;

    EXPECT_EQ (e.getWidth(), c.width);
    EXPECT_EQ (e.getHeight(), c.height);
    // Taken from the width, not from the zoom or the height. Height rounding would give a slightly
    // different factor: 540 / 772 is about 0.6995 where the width gives 0.7.
    const float s = (float) c.width / 940.0f;
    // The transform is not part of a component's bounds, so the canvas reports its design size at
    // any zoom.
    EXPECT_EQ (e.getCanvas().getBounds(), juce::Rectangle<int> (0, 0, 940, 772));
    EXPECT_EQ (e.getCanvas().getTransform(), juce::AffineTransform::scale (s, s));
    // The UI scale never drops below 1: it is 1.0 at zoom 0.7 and 1.5 at zoom 1.5.
    EXPECT_FLOAT_EQ (e.getSheetLookAndFeel().uiScale, std::max (1.0f, s));

    for (const auto& [id, rect] : fixedRects)
    {
        SCOPED_TRACE (id);
        auto* child = findChildById (e, id);
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getBounds(), rect);
        EXPECT_EQ (child->getParentComponent(), &e.getCanvas());
        // On screen, at the zoom.
        const auto shown = e.getLocalArea (child, child->getLocalBounds().toFloat());
        // The conversion to editor coordinates passes through the canvas transform. At 1.5 the
        // update button, 338 to 466 in the design, must show from 507 to 699.
        EXPECT_NEAR (shown.getX(), rect.getX() * s, 0.01);
        EXPECT_NEAR (shown.getRight(), rect.getRight() * s, 0.01);
    }
    for (const auto& row : rows)
        EXPECT_EQ (findChildById (e, row.id)->getBounds(), row.controlRect) << row.id;

    // The zoom the host keeps with the state, written as the window's width / 940.
    EXPECT_DOUBLE_EQ ((double) rig.processor.parameterTree().state.getProperty ("editorZoom"), c.width / 940.0);

    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are the smallest and largest zoom steps: 0.7 times 940 is 658 and 0.7 times 772
    // rounds to 540, while twice the design is 1880 by 1544.
    EXPECT_EQ (constrainer->getMinimumWidth(), 658);
    EXPECT_EQ (constrainer->getMinimumHeight(), 540);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1880);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1544);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 940.0 / 772.0);
    EXPECT_TRUE (e.isResizable());

    // The menu catcher lies over the whole window, above the canvas.
    auto& children = e.getChildren();
    // Found by its type, so the check does not depend on an id or a fixed child position.
    const auto catcher = std::find_if (children.begin(), children.end(),
                                       [] (auto* child) { return dynamic_cast<SheetEditor::MenuCatcher*> (child) != nullptr; });
    ASSERT_NE (catcher, children.end());
    EXPECT_EQ ((*catcher)->getBounds(), e.getLocalBounds());
    // A higher child index is nearer the front in JUCE. Behind the canvas, the catcher would get
    // no mouse events where the canvas takes them.
    EXPECT_GT (children.indexOf (*catcher), children.indexOf (&e.getCanvas()));
}

INSTANTIATE_TEST_SUITE_P (Steps, SheetEditorZoom,
                          testing::Values (ZoomCase { 0.7, 658, 540 }, ZoomCase { 0.85, 799, 656 }, ZoomCase { 1.0, 940, 772 },
                                           ZoomCase { 1.25, 1175, 965 }, ZoomCase { 1.5, 1410, 1158 },
                                           ZoomCase { 2.0, 1880, 1544 }),
                          [] (const testing::TestParamInfo<ZoomCase>& info) {
                              // Test names may not contain a decimal point, so the zoom becomes a
                              // whole percentage, as in zoom85. Rounding absorbs the
                              // floating-point error of the multiplication.
                              return "zoom" + std::to_string (juce::roundToInt (info.param.zoom * 100));
                          });

// The blocks depend on their order and scopes: a rig must be gone, and its zoom stored, before the
// next block opens one. The stored zoom outlives a rig, so the end of the test has to put it back.
TEST (SheetEditorZoomStore, TheZoomStoredOnCloseComesBackOnReopeningClamped)
{
    {
        EditorRig::Options options;
        options.zoom = 1.5;
        EditorRig rig (options);
        // Differs from the zoom the editor opened with, so the next block can tell the last zoom
        // used from the first.
        rig.editor->setZoom (1.25);
        EXPECT_EQ (rig.editor->getWidth(), 1175);
    }
    {
        // A new instance without a zoom in its state: the settings file's, written on close.
        EditorRig::Options options;
        // Zero leaves the new instance's state without a zoom, which is what sends the editor to
        // the stored one.
        options.zoom = 0;
        options.prepare = false;
        EditorRig rig (options);
        EXPECT_EQ (rig.editor->getWidth(), 1175);
        EXPECT_EQ (rig.editor->getHeight(), 965);
        rig.close();
        // Reopened on the same instance, whose state now holds 1.25.
        rig.open();
        EXPECT_EQ (rig.editor->getWidth(), 1175);
    }
    {
        EditorRig::Options options;
        options.zoom = 0;
        options.prepare = false;
        EditorRig rig (options);
        rig.close();
        // The order matters. The editor is closed first because closing writes its own zoom, the
        // property goes so that the state cannot supply the old value, and then the out-of-range
        // value is stored.
        rig.processor.parameterTree().state.removeProperty ("editorZoom", nullptr);
        tavo_ui::EditorZoomStore (rig.processor.parameterTree(), "Kestrilon Instrument", {}).setZoom (5.0);
        rig.open();
        // A stored 5.0 opens at the largest step, 2.0, so 1880 wide. The check is on the window,
        // so it does not matter whether writing or reading does the clamping.
        EXPECT_EQ (rig.editor->getWidth(), 1880);
        rig.close();
        rig.processor.parameterTree().state.removeProperty ("editorZoom", nullptr);
        tavo_ui::EditorZoomStore (rig.processor.parameterTree(), "Kestrilon Instrument", {}).setZoom (0.1);
        rig.open();
        // The lower end in the same way: 0.1 opens at 0.7, so 658 wide.
        EXPECT_EQ (rig.editor->getWidth(), 658);
    }
    // Leave the default for the other tests.
    juce::AudioProcessorValueTreeState::ParameterLayout none;
    SheetProcessor p;
    tavo_ui::EditorZoomStore (p.parameterTree(), "Kestrilon Instrument", {}).setZoom (1.0);
}

TEST (SheetEditorZoomStore, ANarrowWindowScalesDownWithTheUiScaleKeptAtOne)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Keeps the design's proportions at a width between the zoom steps: 800 times 772 / 940 is
    // 657.02.
    e.setSize (800, 657);
    EXPECT_EQ (e.getCanvas().getTransform(), juce::AffineTransform::scale (800.0f / 940.0f, 800.0f / 940.0f));
    // The canvas shrinks to about 0.851 here, but the UI scale stops at 1.
    EXPECT_FLOAT_EQ (e.getSheetLookAndFeel().uiScale, 1.0f);
    EXPECT_DOUBLE_EQ ((double) rig.processor.parameterTree().state.getProperty ("editorZoom"), 800.0 / 940.0);

    // A value that already compares equal is left alone; a different one is rewritten.
    rig.processor.parameterTree().state.setProperty ("editorZoom", "x", nullptr);
    // The text planted in the property reads as 0 when converted to a number, which differs from
    // the new 1.0, so the resize must replace it.
    e.setSize (940, 772);
    EXPECT_DOUBLE_EQ ((double) rig.processor.parameterTree().state.getProperty ("editorZoom"), 1.0);
}

// Pins the comparison at its edges, including the values for which ordinary equality or a plain
// difference behaves unexpectedly.
TEST (SheetEditorZoomStore, TheStoredZoomIsRewrittenOnlyWhenItDiffers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE (editorZoomDiffers (1.0, 1.0));
    // 1e-17 is far below the spacing of doubles near 1.25, so the sum is the same number.
    EXPECT_FALSE (editorZoomDiffers (1.25, 1.25 + 1e-17));
    // nextafter gives one step above 1.0 and the added epsilon a second one, so a gap of two steps
    // already counts as different.
    EXPECT_TRUE (editorZoomDiffers (1.0, std::nextafter (1.0, 2.0) + std::numeric_limits<double>::epsilon()));
    EXPECT_TRUE (editorZoomDiffers (-1.0, 1.0));
    EXPECT_TRUE (editorZoomDiffers (nan, 1.0));
    // NaN differs even from itself, so a NaN in the state is replaced rather than kept.
    EXPECT_TRUE (editorZoomDiffers (nan, nan));
    EXPECT_TRUE (editorZoomDiffers (inf, 1.0));
    // Subtracting two infinities gives NaN, so a comparison by difference alone could not be
    // relied on to call them equal.
    EXPECT_FALSE (editorZoomDiffers (inf, inf));
    // The smallest positive double counts as zero, so closeness to zero is not judged by relative
    // size alone.
    EXPECT_FALSE (editorZoomDiffers (0.0, std::numeric_limits<double>::denorm_min()));
}

//==================================================================================================

TEST (SheetEditorAbout, TheCallOutShowsThePanelAtTheZoomAndGoesWhenTheUiScaleChanges)
{
    // Checked at once after each step: under Xvfb a call-out closes itself within about 200 ms
    // while the process is not in front.
    for (const double zoom : { 0.85, 1.0, 1.5 })
    {
        SCOPED_TRACE (zoom);
        EditorRig::Options options;
        options.zoom = zoom;
        EditorRig rig (options);
        auto& e = *rig.editor;
        rig.child<juce::TextButton> ("helpButton").triggerClick();
        // triggerClick posts the click as a message instead of running it at once, so the call-out
        // exists only after messages have run.
        dispatchPendingMessages();
        auto* box = e.getAboutCallout();
        ASSERT_NE (box, nullptr);
        // A child of the editor, not a desktop window of its own, which is why its bounds can be
        // compared with the editor's below.
        EXPECT_EQ (box->getParentComponent(), &e);
        ASSERT_EQ (box->getNumChildComponents(), 1);
        auto* content = box->getChildComponent (0);
        // Up to zoom 1 the UI scale is 1 and the panel is the direct content. Above that it sits
        // in a ScaledPanel, so at 1.5 the 520 by 214 panel takes up 780 by 321.
        if (zoom <= 1.0)
        {
            auto* panel = dynamic_cast<tavo_ui::AboutPanel*> (content);
            ASSERT_NE (panel, nullptr) << "unscaled";
            EXPECT_EQ (panel->getProduct().name, "Kestrilon Instrument");
            EXPECT_EQ (panel->getBounds().getWidth(), 520);
            EXPECT_EQ (panel->getBounds().getHeight(), 214);
        }
        else
        {
            auto* scaled = dynamic_cast<ScaledPanel*> (content);
            ASSERT_NE (scaled, nullptr);
            EXPECT_EQ (scaled->getWidth(), 780);
            EXPECT_EQ (scaled->getHeight(), 321);
            ASSERT_NE (dynamic_cast<tavo_ui::AboutPanel*> (scaled->getContent()), nullptr);
            // The inner panel keeps its unscaled width; the enlargement belongs to the wrapper.
            EXPECT_EQ (scaled->getContent()->getWidth(), 520);
        }
        EXPECT_TRUE (e.getLocalBounds().contains (box->getBounds()));

        // A resize that keeps the UI scale keeps the call-out; one that changes it ends it.
        const int keepWidth = zoom < 1.0 ? 658 : (zoom == 1.0 ? 900 : 1420);
        // 658 and 900 are both narrower than the design, so the UI scale stays at 1 and the
        // call-out survives. 1420 / 940 is about 1.51, which is no longer 1.5.
        e.setSize (keepWidth, juce::roundToInt (keepWidth * 772.0 / 940.0));
        if (zoom == 1.5)
        {
            EXPECT_EQ (e.getAboutCallout(), nullptr) << "1420 changed the scale from 1.5";
            continue;
        }
        ASSERT_NE (e.getAboutCallout(), nullptr);
        EXPECT_TRUE (box->isVisible());
        EXPECT_TRUE (box->isCurrentlyModal());
        EXPECT_TRUE (e.getLocalBounds().contains (box->getBounds())) << "pointed at ? again, inside the window";

        // Moves the UI scale from 1 to 1.25 for the two zooms that get this far, so the call-out
        // must go.
        e.setSize (1175, 965);
        // Read straight after the resize, before any messages run, because the old pointer is good
        // only as long as the box exists.
        EXPECT_FALSE (box->isVisible());
        EXPECT_FALSE (box->isCurrentlyModal());
    }
}

//==================================================================================================

struct SliderTextCase
{
    const char* id;
    double value;
    const char* text;
};

TEST (SheetEditorSliders, TheTextsFollowTheDecimalsScaleAndUnitBothWays)
{
    EditorRig rig;
    // Some values sit where rounding shows: 359.6 becomes 360 with no decimals, and -3.25, halfway
    // between two tenths, is expected as -3.2 and not -3.3.
    const SliderTextCase cases[] = {
        { "thickness", 0.5, "0.50 mm" },   { "width", 1.234, "1.23 m" },       { "height", 2.0, "2.00 m" },
        { "hardness", 0.456, "0.46" },     { "outputLevel", -3.25, "-3.2 dB" }, { "shake", 0.456, "46 %" },
        { "shakeRate", 6.0, "6.0 Hz" },    { "scrapePressure", 2.0, "2.0 N" },  { "scrapeSpeed", 0.15, "0.15 m/s" },
        { "malletGive", 359.6, "360 Hz" }, { "grip", 0.85, "0.85" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = rig.child<juce::Slider> (c.id);
        // Asks for the text of a given value without moving the slider, so the parameters stay at
        // their defaults for the checks that follow.
        EXPECT_EQ (slider.getTextFromValue (c.value), juce::String (c.text));
    }
    // The text shown now, and what typing does.
    EXPECT_EQ (rig.child<juce::Slider> ("shake").getTextFromValue (rig.child<juce::Slider> ("shake").getValue()), "0 %");
    // Shake is shown in percent but held as a fraction, so typed numbers are divided by 100, with
    // or without the sign. The other sliders take the number as it is.
    EXPECT_DOUBLE_EQ (rig.child<juce::Slider> ("shake").getValueFromText ("50"), 0.5);
    EXPECT_DOUBLE_EQ (rig.child<juce::Slider> ("shake").getValueFromText ("33 %"), 0.33);
    EXPECT_DOUBLE_EQ (rig.child<juce::Slider> ("outputLevel").getValueFromText ("-6.5 dB"), -6.5);
    EXPECT_DOUBLE_EQ (rig.child<juce::Slider> ("thickness").getValueFromText ("1.5"), 1.5);

    // Typed into the box, through the attachment to the parameter.
    auto& shake = rig.child<juce::Slider> ("shake");
    // Does what typing would: text to value, then a synchronous notification that carries it to
    // the parameter.
    shake.setValue (shake.getValueFromText ("50"), juce::sendNotificationSync);
    EXPECT_NEAR (rig.processor.parameterTree().getRawParameterValue ("shake")->load(), 0.5f, 1e-6f);
    shake.updateText();
    bool found = false;
    // Slider gives no direct access to its text box, so the box is found as the Label among its
    // children. The flag makes the test fail if there is none.
    for (auto* child : shake.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            found = true;
            EXPECT_EQ (box->getText(), "50 %") << "the box shows the editor's text, not the parameter's";
        }
    EXPECT_TRUE (found);

    // The rule itself, with an empty unit.
    EXPECT_EQ (SliderTextRule::forParameter ("hardness", "").toText (0.5), "0.50");
    // The factor of 100 comes from the parameter id and not from a percent unit: without a unit
    // 1.0 still reads 100, with no trailing space.
    EXPECT_EQ (SliderTextRule::forParameter ("shake", "").toText (1.0), "100");
    EXPECT_EQ (SliderTextRule::forParameter ("malletGive", "Hz").toText (15.4), "15 Hz");
}

} // namespace
} // namespace kestrilon::test
