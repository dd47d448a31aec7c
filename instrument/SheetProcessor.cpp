/*
 * Runs the sheet instrument inside the plug-in host. A processed block takes one settings
 * snapshot, collects newly posted scrape programmes, gathers editor requests and then MIDI into
 * one event list, and has the SheetHost render it. Designed scrapes live as children of the
 * parameter tree's state: storing one rewrites its child and posts a full set to a mailbox, which
 * the audio thread polls at the start of its block. Saving works on a copy of the tree; loading
 * checks the stored block first, then replaces the tree and republishes the scrapes from it.
 * prepareToPlay has to run before the first block, since it hands the host its sample rate, block
 * size and programmes.
 */
#include "instrument/SheetProcessor.h"

#include "instrument/SheetEditor.h"
#include "instrument/SheetFactoryPrograms.h"
#include "instrument/SheetParameterLayout.h"
#include "instrument/SheetParameterTable.h"
#include "tavo_ui/state/HardenedStateReader.h"

#include <cmath>

namespace kestrilon
{

namespace
{

namespace ids = sheetParameterIds;

const juce::Identifier stateType ("KestrilonSheetState");
const juce::Identifier stateVersionId ("stateVersion");
// This and the next attribute are written to the saved XML only and stripped again on loading, so
// they never become properties of the live tree.
const juce::Identifier programId ("sheetProgram");
const juce::Identifier programSelectedId ("sheetProgramSelected");
const juce::Identifier fullThunderId ("fullThunderExport");
// These three names must match the ones juce::AudioProcessorValueTreeState gives its parameter
// children, because setStateInformation looks for such children and builds one by hand.
const juce::Identifier paramType ("PARAM");
const juce::Identifier paramIdId ("id");
const juce::Identifier paramValueId ("value");

// Upper limit in bytes that setStateInformation gives the state reader.
constexpr int maxStateBytes = 65536;

/** Names exempt from the state reader's finite-number test: the skin id is free text. */
const juce::StringArray& stateReaderExemptNames()
{
    static const juce::StringArray names { "theme" };
    return names;
}

// Accepts "1", " 1 ", "+1" and "01". "1.0" fails because the point is not among the permitted
// characters, and empty text fails before the conversion.
bool isIntegerOne (const juce::String& text)
{
    const auto t = text.trim();
    return t.isNotEmpty() && t.containsOnly ("+-0123456789") && t.getIntValue() == 1;
}

} // namespace

SheetProcessor::SheetProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, sheet::createSheetParameterLayout())
{
    // Starts nothing: the worker's and the shake model's threads start in prepareToPlay, the
    // update check in the editor.
    // Last, once every parameter exists: the audio thread reads them through these addresses.
    parameterRefs = cacheSheetParameters (parameters);
}

SheetProcessor::~SheetProcessor() = default; // the host stops its threads before anything goes

const juce::String SheetProcessor::getName() const { return "Kestrilon Instrument"; }

//==============================================================================
// Lifecycle and model hand-over

void SheetProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    sheet::SheetHostSetup setup;
    setup.sampleRate = sampleRate;
    setup.maxBlock = maximumExpectedSamplesPerBlock;
    setup.offline = isNonRealtime();
    {
        // The engine starts from the programmes as the state holds them now.
        const juce::ScopedLock sl (lock);
        // Writes the audio thread's own copy directly instead of going through the exchange, so
        // this must not overlap a running block.
        for (int slot = 0; slot < scrapeProgramSlotCount; ++slot)
            audioScrapeSet.programs[slot] = readScrapeProgram (slot);
        audioScrapeSet.revision = scrapeRevision;
    }
    for (int slot = 0; slot < scrapeProgramSlotCount; ++slot)
        setup.programmes[slot] = audioScrapeSet.programs[slot];

    // No held notes, bends, pressures, palm or pinch from before; the play mode starts afresh.
    blockEvents.reset();
    // Requests the editor made before this point count as handled, so an old strike does not sound
    // in the first block.
    requests.markAllSeen();
    bypassed = false;

    // Comes last because it needs the finished setup, including the programmes: the settings
    // snapshot leaves its own scrapeProgram at the default.
    host.prepare (readSheetSettings (parameterRefs), setup);
}

void SheetProcessor::releaseResources()
{
    // Only the threads stop here; host.prepare, called from prepareToPlay, is what starts them
    // again.
    host.stopThreads();
}

//==============================================================================
// Audio thread

void SheetProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = audio.getNumSamples();
    // Re-arms the one-time reset, so the next change into bypass clears the sound again.
    bypassed = false;
    // Read once and used for the whole block, so the host and the event panel work from the same
    // values even if automation moves a parameter meanwhile.
    const SheetSettings settings = readSheetSettings (parameterRefs);

    host.setSettings (settings, isNonRealtime());
    takeScrapePrograms();

    EventPanel panel;
    panel.keyMode = settings.keyMode;
    panel.gesture = settings.gesture;
    panel.beater = settings.beater;
    panel.hardness = (float) settings.hardness;
    blockEvents.beginBlock (n, panel);
    // Runs before the MIDI loop, so editor control events, which sit at offset 0, are added ahead
    // of the block's notes.
    takeEditorRequests();
    blockEvents.updatePlayMode();
    for (const auto message : midi)
        blockEvents.handleMidi (message.data, message.numBytes, message.samplePosition);
    // Closes the list; events() and eventCount() are read for rendering only after this.
    blockEvents.endBlock();

    // The messages have been consumed by now, and the processor declares that it produces no MIDI,
    // so none may remain in the buffer.
    midi.clear();
    // The host renders two channels at most; further ones would otherwise keep whatever the buffer
    // held on entry.
    for (int c = 2; c < audio.getNumChannels(); ++c)
        audio.clear (c, 0, n);

    if (n < 1 || audio.getNumChannels() < 1)
    {
        // Even without samples or channels the events still go to the host, so a note-off in an
        // empty block is not lost. The dummy float gives render a valid address while the length
        // is 0.
        float none = 0.0f;
        host.render (&none, &none, 0, blockEvents.events(), blockEvents.eventCount());
        return;
    }
    float* left = audio.getWritePointer (0);
    // With a single channel both pointers name the same buffer.
    float* right = audio.getNumChannels() > 1 ? audio.getWritePointer (1) : left;
    host.render (left, right, n, blockEvents.events(), blockEvents.eventCount());
}

void SheetProcessor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // Resets on the first bypassed block only; the following ones just output silence. Notes held
    // at the moment of bypass therefore do not resume when processing returns.
    if (! bypassed)
    {
        bypassed = true;
        reset();
    }
    midi.clear();
    audio.clear();
}

// Clears the engine, the MIDI and articulation state and the outstanding editor requests together.
// Clearing only some of them could leave a held note in one part that another no longer knows.
void SheetProcessor::reset()
{
    host.reset();
    blockEvents.reset();
    requests.markAllSeen();
}

void SheetProcessor::takeScrapePrograms()
{
    // False means nothing was posted since the last take, which leaves the current copy in force.
    if (! scrapeExchange.take (audioScrapeSet))
        return;
    // A post carries the full set, so all slots are passed on even when only one was edited.
    for (int slot = 0; slot < scrapeProgramSlotCount; ++slot)
        host.setScrapeProgram (slot, audioScrapeSet.programs[slot]);
}

void SheetProcessor::takeEditorRequests()
{
    // Must precede takeStrike: the discard drops the strike already waiting, not one picked up
    // later in this same call.
    if (requests.applyDiscard())
        blockEvents.dropPendingStrike();

    SheetEvent gestures[3]; // the view gesture, the hold button and the designer
    const int count = requests.takeControlEvents (gestures, 3);
    for (int i = 0; i < count; ++i)
        blockEvents.addControlEvent (gestures[i]);

    EditorRequests::Strike strike;
    // Only hands the strike over; whether it plays now or keeps waiting is settled by
    // updateStrikeRequest at the end.
    if (requests.takeStrike (strike))
        blockEvents.requestStrike (strike.x, strike.y, strike.velocity);

    // The view moves the strike point first and then asks for the strike: it waits for the model
    // built for that point.
    const sheet::SheetStrikePoint point = host.strikePoint();
    StrikeModelState model;
    model.ready = point.ready;
    model.strikeX = point.strikeX;
    model.strikeY = point.strikeY;
    model.sampleRate = point.sampleRate;
    blockEvents.updateStrikeRequest (model);
}

int SheetProcessor::copyBlockEvents (SheetEvent* destination, int capacity) const
{
    // A list longer than the capacity is cut at its end, keeping the earliest entries.
    const int count = juce::jmin (capacity, blockEvents.eventCount());
    std::copy (blockEvents.events(), blockEvents.events() + count, destination);
    return count;
}

double SheetProcessor::getTailLengthSeconds() const { return host.getTailTime(); }
bool SheetProcessor::acceptsMidi() const { return true; }
bool SheetProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* SheetProcessor::createEditor() { return new SheetEditor (*this); }
bool SheetProcessor::hasEditor() const { return true; }

// Exactly stereo out and no main input; a mono or surround output is refused.
bool SheetProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().size() == 0;
}

//==============================================================================
// Factory programmes

int SheetProcessor::getNumPrograms() { return sheetFactoryProgramCount; }
int SheetProcessor::getCurrentProgram() { return currentProgram.load(); }

void SheetProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= sheetFactoryProgramCount)
        return;
    // -1 tells applyFactoryProgram that no programme was current. After loading a state without
    // one, currentProgram is 0 but programSelected is false, so the stored 0 must not pass for a
    // real previous choice.
    const int previous = programSelected.load() ? currentProgram.load() : -1;
    currentProgram = index;
    programSelected = true;
    applyFactoryProgram (parameters, index, previous);
}

const juce::String SheetProcessor::getProgramName (int index)
{
    if (index < 0 || index >= sheetFactoryProgramCount)
        return {};
    return sheetFactoryPrograms[index].name;
}

void SheetProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
// Designed scrapes

ScrapeProgram SheetProcessor::readScrapeProgram (int slot) const
{
    // The scrape parameters go in as well, because slot 0 takes its end points from them rather
    // than from the stored child.
    return readScrapeProgramFromState (parameters.state, slot, readSheetSettings (parameterRefs).scrape);
}

ScrapeProgram SheetProcessor::readScrapeProgramLocked (int slot) const
{
    const juce::ScopedLock sl (lock);
    return readScrapeProgram (slot);
}

void SheetProcessor::storeScrapeProgram (int slot, const ScrapeProgram& program)
{
    // Clamped before use, so an out-of-range slot edits the nearest valid one instead of adding a
    // stray child.
    slot = clampScrapeSlot (slot);
    replaceScrapeProgramChild (parameters.state, slot, program);

    ScrapeProgramSet set;
    // The edited slot comes from the argument and the others from the state. For an edit of slot 1
    // the set holds stored 0, new 1, stored 2, so the audio thread never has to merge partial
    // updates.
    for (int s = 0; s < scrapeProgramSlotCount; ++s)
        set.programs[s] = s == slot ? program : readScrapeProgram (s);
    set.revision = ++scrapeRevision;
    // The plain counter belongs to the lock; this atomic copy lets scrapeProgramRevision be read
    // without it.
    scrapeRevisionVisible = scrapeRevision;
    scrapeExchange.post (set);
}

void SheetProcessor::setScrapeProgram (int slot, const ScrapeProgram& program)
{
    ScrapeProgram repaired = program;
    sanitiseScrapeProgram (repaired);

    // Negative slots fall through to the slot 0 path below, while slots past the end are clamped
    // in storeScrapeProgram.
    if (slot >= 1)
    {
        const juce::ScopedLock sl (lock);
        storeScrapeProgram (slot, repaired);
        return;
    }

    // Slot 0's ends are the free scrape's ends: move the parameters there first.
    const auto last = repaired.pointCount - 1;
    const std::pair<const char*, float> ends[] = { { ids::scrapeX0, repaired.x[0] },
                                                   { ids::scrapeY0, repaired.y[0] },
                                                   { ids::scrapeX1, repaired.x[last] },
                                                   { ids::scrapeY1, repaired.y[last] } };
    for (const auto& [id, value] : ends)
        if (auto* parameter = parameters.getParameter (id))
        {
            // Snapped to the parameter's legal steps first, so the comparison below is between
            // values the parameter can really take.
            const float normalised = parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (value));
            // Skips ends that have not moved, which spares the host a parameter change and an
            // automation write for nothing.
            if (std::abs (normalised - parameter->getValue()) > 1.0e-7f)
                parameter->setValueNotifyingHost (normalised);
        }

    // Taken only now, so the host and parameter listeners were notified above without this lock
    // being held.
    const juce::ScopedLock sl (lock);
    const auto scrape = readSheetSettings (parameterRefs).scrape;
    // The ends are read back because the parameters may have rounded them. Storing the unrounded
    // points would leave the child disagreeing with what readScrapeProgram returns for slot 0.
    repaired.x[0] = (float) scrape.scrapeX0;
    repaired.y[0] = (float) scrape.scrapeY0;
    repaired.x[last] = (float) scrape.scrapeX1;
    repaired.y[last] = (float) scrape.scrapeY1;
    storeScrapeProgram (0, repaired);
}

void SheetProcessor::republishScrapePrograms()
{
    // Each pass posts a set and raises the revision, so one call adds three to it.
    for (int slot = 0; slot < scrapeProgramSlotCount; ++slot)
        storeScrapeProgram (slot, readScrapeProgram (slot));
}

SheetSettings SheetProcessor::currentSheetSettings() const
{
    SheetSettings settings = readSheetSettings (parameterRefs);
    // juce::CriticalSection is re-entrant, but readScrapeProgram does not lock by itself, so the
    // lock is taken here for the read of slot 0.
    const juce::ScopedLock sl (lock);
    settings.scrapeProgram = readScrapeProgram (0);
    return settings;
}

//==============================================================================
// Editor state

void SheetProcessor::setFullThunderExport (bool on)
{
    const juce::ScopedLock sl (lock);
    // Kept as a tree property, so it travels with the saved state without code of its own.
    parameters.state.setProperty (fullThunderId, on ? "1" : "0", nullptr);
}

bool SheetProcessor::isFullThunderExport() const
{
    const juce::ScopedLock sl (lock);
    // A missing property reads as empty text and therefore as off.
    return parameters.state.getProperty (fullThunderId).toString() == "1";
}

//==============================================================================
// State block

void SheetProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (lock);
        // A deep copy: the edits below leave the live state alone, and the XML can be built after
        // the lock is released.
        copy = parameters.copyState();
        // The designed scrapes always close the block, in slot order.
        for (int slot = 0; slot < scrapeProgramSlotCount; ++slot)
            replaceScrapeProgramChild (copy, slot, readScrapeProgram (slot));
    }

    copy.setProperty (stateVersionId, 1, nullptr);
    auto xml = copy.createXml();
    if (xml == nullptr)
        return;
    xml->setAttribute (programId, currentProgram.load());
    xml->setAttribute (programSelectedId, programSelected.load() ? 1 : 0);
    copyXmlToBinary (*xml, destData);
}

void SheetProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Each check up to the tree's construction returns without touching the processor, so a
    // rejected block leaves the current sound and programme as they were.
    auto xml = tavo_ui::hardenedStateParse (data, sizeInBytes, maxStateBytes, stateReaderExemptNames());
    // The tag is matched without regard to case.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;
    if (! xml->hasAttribute (stateVersionId.toString()) || ! isIntegerOne (xml->getStringAttribute (stateVersionId)))
        return;

    const int program = xml->getIntAttribute (programId, 0);
    // The flag alone is not enough: an index beyond the factory list, say from a state with more
    // programmes, counts as nothing selected.
    const bool selected = xml->hasAttribute (programSelectedId.toString()) && xml->getIntAttribute (programSelectedId) != 0
                       && program >= 0 && program < sheetFactoryProgramCount;
    xml->removeAttribute (programId);
    xml->removeAttribute (programSelectedId);

    // The tree keeps the processor's own type whatever the case of the stored tag.
    juce::ValueTree tree (stateType);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // A state saved before the key mode existed plays the same on all keys, as it did then.
    bool hasKeyMode = false;
    for (const auto& child : tree)
        hasKeyMode = hasKeyMode || child.getProperty (paramIdId).toString() == ids::keyMode;
    if (! hasKeyMode)
    {
        // Value 0 is written explicitly, so the result does not depend on what the parameter held
        // before or on its default.
        juce::ValueTree keyMode (paramType);
        keyMode.setProperty (paramIdId, ids::keyMode, nullptr);
        keyMode.setProperty (paramValueId, 0, nullptr);
        tree.appendChild (keyMode, nullptr);
    }

    const juce::ScopedLock sl (lock);
    // Must precede the republishing, which reads the scrapes and the slot 0 ends from the newly
    // installed state.
    parameters.replaceState (tree);
    republishScrapePrograms();
    // The number is only recorded, not applied: the parameter values just loaded may differ from
    // the factory programme and have to stay. Without a selection it falls to 0, so
    // getCurrentProgram still returns a usable index.
    currentProgram = selected ? program : 0;
    programSelected = selected;
}

} // namespace kestrilon
