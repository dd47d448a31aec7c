/*
 * Builds the list of parameters that the host sees. createSheetParameterLayout adds them in three
 * groups, and small factory functions make them: choiceParam for lists, sheetParam for floats of
 * the first version, laterParam for later ones and logParam for a control that moves by ratio.
 * Ids, ranges and choice texts come from the parameter table and defaults from SheetSettings, so
 * no limit or default is written twice. The order of the add calls and of their arguments is the
 * host order.
 */
#include "instrument/SheetParameterLayout.h"

#include "core/SheetSettings.h"
#include "instrument/SheetParameterTable.h"

#include <cmath>
#include <memory>

namespace kestrilon::sheet
{

namespace
{

namespace ids = kestrilon::sheetParameterIds;
namespace range = kestrilon::sheetParameterRanges;

// Version of each id: the release in which the parameter first appeared.
constexpr int sheetVersion = 1;  // sheet, strike, pickups, level
// These numbers become the version hint in juce::ParameterID, which Audio Unit hosts use when
// ordering parameters. A number already in use should stay as it is, and a parameter added later
// should take a higher one.
constexpr int scrapeVersion = 2;
constexpr int shakeVersion = 3;
constexpr int keyModeVersion = 4;

using FloatParam = std::unique_ptr<juce::AudioParameterFloat>;

// The table keeps doubles, while JUCE's parameter ranges work in float.
juce::NormalisableRange<float> linearRange (SheetParameterRange r)
{
    return { (float) r.min, (float) r.max, (float) r.step };
}

/** A first-release float with a linear range; a positive centre puts that value at the middle of
    the control. */
FloatParam sheetParam (const char* id, const char* name, SheetParameterRange r, double defaultValue,
                       const char* label, double centre = 0.0)
{
    auto normalisable = linearRange (r);
    // Thickness passes a centre of 1.0, so half travel gives 1 mm, where a linear 0.3..3.0 control
    // would give 1.65 mm. The default centre of 0 leaves the range linear.
    if (centre > 0.0)
        normalisable.setSkewForCentre ((float) centre);
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, sheetVersion }, name, normalisable,
                                                        (float) defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

/** A later float with a linear range and no skew. */
FloatParam laterParam (int version, const char* id, const char* name, SheetParameterRange r, double defaultValue,
                       const char* label, juce::AudioParameterFloatAttributes attributes = {})
{
    // withLabel returns a copy with the label added, so text functions already in the attributes
    // are kept.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, version }, name, linearRange (r),
                                                        (float) defaultValue, attributes.withLabel (label));
}

/** A float whose control moves through its range logarithmically: equal travel, equal ratio. */
FloatParam logParam (const char* id, const char* name, double minValue, double maxValue, double step,
                     double defaultValue, const char* label)
{
    const float lo = (float) minValue, hi = (float) maxValue, interval = (float) step;
    // Both limits must be above zero for the logarithm. For 15..400 Hz the span is ln(26.67),
    // about 3.283.
    const float logSpan = std::log (hi / lo);

    // The three functions map 0..1 to a value, map it back, and snap it to the step; the first two
    // must stay exact inverses. Half travel over 15..400 gives 15 * exp(1.642), about 77.46, the
    // geometric mean of the limits, and the third function turns that into 77.5. They capture by
    // value because the range keeps them after this function has returned.
    juce::NormalisableRange<float> normalisable (
        lo, hi,
        [logSpan] (float start, float, float x) { return start * std::exp (x * logSpan); },
        [logSpan] (float start, float, float v) { return std::log (v / start) / logSpan; },
        [interval] (float start, float end, float v) { return juce::jlimit (start, end, std::round (v / interval) * interval); });
    normalisable.interval = interval; // for the host's step count and the value's text

    // The version is fixed here, so a logarithmic control for another version would need it as an
    // argument.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, scrapeVersion }, name, normalisable,
                                                        (float) defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

// N is deduced from the text array, so the number of choices follows the table. A text's position
// is the value of the choice, which makes the array order part of the saved state.
template <int N>
std::unique_ptr<juce::AudioParameterChoice> choiceParam (const char* id, const char* name,
                                                         const char* const (&texts)[N], int defaultIndex,
                                                         int version = sheetVersion)
{
    juce::StringArray choices;
    for (const auto* text : texts)
        choices.add (text);
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, version }, name, choices, defaultIndex);
}

/** The shake amount reads as a whole percentage: 0.456 shows "46", typing "33" sets 0.33. */
juce::AudioParameterFloatAttributes percentTexts()
{
    // Only the texts are scaled; the parameter itself stays in 0..1. The text is coarser than the
    // 0.001 step, so 0.456 and 0.464 both read "46". Parsing takes the leading number, so "33 %"
    // also gives 0.33, and text without a number gives 0.
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float value, int maxLength) {
            const juce::String text (juce::roundToInt (value * 100.0f));
            // A maximum length of zero or less means no limit.
            return maxLength > 0 ? text.substring (0, maxLength) : text;
        })
        .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue() / 100.0f; });
}

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createSheetParameterLayout()
{
    // The default-constructed settings are also what readSheetSettings falls back on, so a new
    // parameter tree and a missing parameter lead to the same sound.
    const SheetSettings d;
    const auto& sc = d.scrape;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The sixteen parameters of the first version. Later groups are appended after them, so the
    // positions of existing parameters do not shift.
    layout.add (choiceParam (ids::material, "Material", sheetMaterialNames, d.material),
                sheetParam (ids::thickness, "Thickness", range::thickness, d.thickness, "mm", 1.0),
                sheetParam (ids::width, "Width", range::width, d.width, "m"),
                sheetParam (ids::height, "Height", range::height, d.height, "m"),
                choiceParam (ids::mounting, "Mounting", sheetMountingNames, d.mounting),
                choiceParam (ids::damping, "Damping", sheetDampingNames, d.damping),
                choiceParam (ids::beater, "Beater", sheetBeaterNames, d.beater),
                sheetParam (ids::hardness, "Hardness", range::unit, d.hardness, ""),
                choiceParam (ids::gesture, "Gesture", sheetGestureNames, d.gesture),
                sheetParam (ids::strikeX, "Strike X", range::unit, d.strikeX, ""),
                sheetParam (ids::strikeY, "Strike Y", range::unit, d.strikeY, ""),
                sheetParam (ids::pickupLX, "Pickup L X", range::unit, d.pickupLX, ""),
                sheetParam (ids::pickupLY, "Pickup L Y", range::unit, d.pickupLY, ""),
                sheetParam (ids::pickupRX, "Pickup R X", range::unit, d.pickupRX, ""),
                sheetParam (ids::pickupRY, "Pickup R Y", range::unit, d.pickupRY, ""),
                sheetParam (ids::outputLevel, "Output Level", range::outputLevel, d.outputLevel, "dB"));

    // The scrape defaults live in the nested scrape settings. Mallet Give is the one control here
    // that moves by ratio; its 0.1 Hz step is still the same size over the whole range.
    layout.add (laterParam (scrapeVersion, ids::scrapePressure, "Scrape Pressure", range::scrapePressure, sc.scrapePressure, "N"),
                laterParam (scrapeVersion, ids::scrapeSpeed, "Scrape Speed", range::scrapeSpeed, sc.scrapeSpeed, "m/s"),
                logParam (ids::malletGive, "Mallet Give", range::malletGive.min, range::malletGive.max,
                          range::malletGive.step, sc.malletGive, "Hz"),
                laterParam (scrapeVersion, ids::grip, "Grip", range::unit, sc.grip, ""),
                laterParam (scrapeVersion, ids::scrapeX0, "Scrape Start X", range::unit, sc.scrapeX0, ""),
                laterParam (scrapeVersion, ids::scrapeY0, "Scrape Start Y", range::unit, sc.scrapeY0, ""),
                laterParam (scrapeVersion, ids::scrapeX1, "Scrape End X", range::unit, sc.scrapeX1, ""),
                laterParam (scrapeVersion, ids::scrapeY1, "Scrape End Y", range::unit, sc.scrapeY1, ""));

    // Shake carries a "%" label but keeps the 0..1 range, with percentTexts doing the conversion.
    // Key Mode passes its version explicitly, since choiceParam otherwise assumes the first.
    layout.add (laterParam (shakeVersion, ids::shake, "Shake", range::unit, d.shake, "%", percentTexts()),
                laterParam (shakeVersion, ids::shakeRate, "Shake Rate", range::shakeRate, d.shakeRate, "Hz"),
                choiceParam (ids::keyMode, "Key Mode", sheetKeyModeNames, d.keyMode, keyModeVersion));
    return layout;
}

} // namespace kestrilon::sheet
