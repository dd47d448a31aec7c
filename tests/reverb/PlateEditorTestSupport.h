#pragma once

// What the reverb editor's tests share: a processor whose update checks never go out (the checker's
// start handler records them), the one editor settings file cleared around each test, and small
// readers for parameters, settings and the component tree.

#include "reverb/KestrilonProcessor.h"
#include "reverb/PlateEditor.h"
#include "tavo_ui/stores/EditorStores.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kestrilon::test::editor
{

/** The settings file every key of the reverb's editor lives in. */
inline juce::File settingsFile() { return tavo_ui::uiSettingsOptions ("Kestrilon").getDefaultFile(); }

inline std::unique_ptr<juce::PropertiesFile> settings() { return tavo_ui::openUiSettings ("Kestrilon"); }

inline void writeSettings (const std::function<void (juce::PropertiesFile&)>& write)
{
    auto file = settings();
    write (*file);
    file->saveIfNeeded();
}

inline juce::int64 nowSeconds() { return juce::Time::currentTimeMillis() / 1000; }

/** Every component below root, depth first, root excluded. */
inline void collectComponents (juce::Component& root, std::vector<juce::Component*>& out)
{
    for (auto* child : root.getChildren())
    {
        out.push_back (child);
        collectComponents (*child, out);
    }
}

struct EditorTest : ::testing::Test
{
    KestrilonProcessor processor;
    std::unique_ptr<PlateEditor> editor;
    /** The automatic flag of every check the editor started. */
    std::vector<bool> checksStarted;

    EditorTest()
    {
        settingsFile().deleteFile();
        processor.updateChecker.setStartHandler ([this] (const juce::String&, bool automatic)
                                                 { checksStarted.push_back (automatic); });
    }

    ~EditorTest() override
    {
        editor.reset();
        settingsFile().deleteFile();
    }

    PlateEditor& open()
    {
        editor = std::make_unique<PlateEditor> (processor);
        return *editor;
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        if (p == nullptr)
            ADD_FAILURE() << "no parameter " << id;
        return *p;
    }

    /** Sets a parameter in its own units, as a host's automation would. */
    void setRaw (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float raw (const juce::String& id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    void setStateProperty (const char* name, const juce::var& value)
    {
        processor.parameters.state.setProperty (name, value, nullptr);
    }
};

} // namespace kestrilon::test::editor
