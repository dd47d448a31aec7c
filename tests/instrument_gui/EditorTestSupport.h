#pragma once

// Shared rig of the instrument editor's tests: a processor, its editor on the desktop at a zoom in a
// skin, a clock the test moves by hand, and stand-ins for the chooser, the browser, the drag start
// and the update server. Parameters are set through the sheet views' helpers (SheetViewTestSupport.h).

#include "instrument/SheetEditor.h"
#include "instrument/SheetProcessor.h"
#include "tests/instrument_gui/SheetViewTestSupport.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrilon::test
{

struct EditorRig
{
    struct Options
    {
        juce::String skinId { "tavoSteel" };
        double zoom = 1.0;
        bool prepare = true;
        bool onDesktop = true;
    };

    EditorRig() : EditorRig (Options()) {}

    explicit EditorRig (Options o)
    {
        auto& state = processor.parameterTree().state;
        if (o.skinId.isNotEmpty())
            state.setProperty ("theme", o.skinId, nullptr);
        if (o.zoom > 0.0)
            state.setProperty ("editorZoom", o.zoom, nullptr);
        processor.updateChecker().setStartHandler ([this] (const juce::String& version, bool automatic) {
            checkedVersions.add (version);
            automaticChecks += automatic ? 1 : 0;
        });
        if (o.prepare)
        {
            processor.prepareToPlay (48000.0, 512);
            prepared = true;
        }
        open (o.onDesktop);
    }

    ~EditorRig()
    {
        close();
        if (prepared)
            processor.releaseResources();
    }

    void open (bool onDesktop = true)
    {
        editor = std::make_unique<SheetEditor> (processor);
        editor->stopTimer(); // the test ticks it
        editor->millisecondClock = [this] { return clock; };
        editor->urlOpener = [this] (const juce::URL& url) {
            openedUrls.add (url.toString (true));
            return true;
        };
        editor->exportChooser = [this] (const SheetEditor::ExportChooserRequest& request,
                                        std::function<void (const juce::File&)> answer) {
            chooserRequests.push_back (request);
            chooserAnswer = std::move (answer);
        };
        editor->getDragHandle().dragStarter = [this] (const juce::StringArray& files, bool, juce::Component*) {
            draggedFiles.addArray (files);
        };
        if (onDesktop)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
    }

    void close()
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
    }

    /** One editor tick, after the clock moved on by ms. */
    void tick (juce::uint32 ms = SheetEditor::timerMilliseconds)
    {
        clock += ms;
        editor->timerCallback();
    }

    void blocks (int n)
    {
        for (int i = 0; i < n; ++i)
            processor.processBlock (audio, midi);
    }

    /** Ticks until the export thread has published the render the editor asked for last. */
    bool waitForCurrentRender (int timeoutMs = 60000)
    {
        return pumpMessagesUntil ([this] {
            tick();
            auto& e = editor->getExporter();
            return e.state.load() == exportDone && e.lastRevision.load() == editor->getSettingsRevision();
        }, timeoutMs);
    }

    template <typename T>
    T& child (const juce::String& id)
    {
        auto* c = findChild<T> (*editor, id);
        if (c == nullptr)
            ADD_FAILURE() << "no child " << id;
        return *c;
    }

    juce::String exportStatus() { return child<juce::Label> ("exportStatus").getText(); }

    SheetProcessor processor;
    std::unique_ptr<SheetEditor> editor;
    bool prepared = false;
    juce::uint32 clock = 1000000;
    juce::StringArray openedUrls, checkedVersions, draggedFiles;
    int automaticChecks = 0;
    std::vector<SheetEditor::ExportChooserRequest> chooserRequests;
    std::function<void (const juce::File&)> chooserAnswer;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
};

} // namespace kestrilon::test
