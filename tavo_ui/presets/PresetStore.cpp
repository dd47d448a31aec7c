/*
 * Keeps presets as XML files, each wrapping the processor's state block as Base64 text. Names
 * reach the disk through sanitisePresetName and fileFor, so loading, saving, renaming and deleting
 * agree on which file a name means. Saving takes the state from the processor, checks its size and
 * replaces the file in one move. Loading runs the other way and hands the bytes to the processor
 * only after the file and the decoded state have passed their checks.
 */
#include "tavo_ui/presets/PresetStore.h"

#include "tavo_ui/state/HardenedStateReader.h"

namespace tavo_ui
{
namespace
{

const juce::String rootTag ("TavoUserPreset");
const juce::String stateTag ("State");

juce::Result fail (const juce::String& message)
{
    return juce::Result::fail (message);
}

juce::String alreadyExists (const juce::String& cleanName)
{
    return "A preset named " + cleanName.quoted() + " already exists.";
}

/** At most limit + 1 bytes of the file as UTF-8; empty when it does not open. */
juce::String readHead (const juce::File& file, int limit)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    juce::MemoryBlock bytes;
    // The one byte beyond the limit lets hardenedXmlParse notice a file that grew after its size
    // was checked, instead of parsing a cut-off document.
    in.readIntoMemoryBlock (bytes, (ssize_t) limit + 1);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

/** Writes the document beside the target and moves it over the target only when every byte
    reached the disk, so a failed write leaves an existing preset as it was. */
bool writeDocumentAtomically (const juce::XmlElement& document, const juce::File& target)
{
    const auto text = document.toString(); // declaration, an empty line, CRLF line ends
    const auto folder = target.getParentDirectory();
    // The temporary file sits in the target's own folder, so the final step is a move and not a
    // copy between volumes. Its name does not end in the preset extension, so listPresets leaves
    // it out if one is ever left behind.
    const auto temporary = folder.getChildFile ("." + target.getFileNameWithoutExtension()
                                                + ".saving-" + juce::String::toHexString (juce::Random().nextInt()))
                               .getNonexistentSibling (false);
    juce::TemporaryFile pending (target, temporary); // deletes the temporary file on every path

    {
        // The braces close the stream before the size check and the move; Windows refuses to
        // replace a file with one that is still open.
        juce::FileOutputStream out (temporary);
        if (! out.openedOk())
            return false;

        if (! out.writeText (text, false, false, "\r\n"))
            return false;

        // Buffered bytes may fail only when flushed, so the status is read after the flush.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // The text has CRLF line ends already and is written without a byte order mark, so the file
    // must be exactly as long as the string.
    if (temporary.getSize() != (juce::int64) text.getNumBytesAsUTF8())
        return false;

    return pending.overwriteTargetFileWithTemporary();
}

} // namespace

// Stores a reference to the processor, which must outlive the store. Nothing is created on disk
// until the first save.
PresetStore::PresetStore (juce::AudioProcessor& processorToUse, juce::String product, juce::File rootOverride)
    : processor (processorToUse),
      productName (std::move (product)),
      root (rootOverride != juce::File() ? rootOverride
                                         : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory))
{
}

juce::File PresetStore::getPresetsFolder() const
{
    return root.getChildFile ("TavoAudio").getChildFile (productName).getChildFile ("Presets");
}

juce::File PresetStore::fileFor (const juce::String& name) const
{
    const auto clean = sanitisePresetName (name);
    if (clean.isEmpty())
        return {};

    // Joined to the absolute folder by hand: File::getChildFile would read a name starting with
    // '~' as another user's home folder.
    const auto folder = getPresetsFolder();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + clean + fileExtension);

    // Checks the finished path as well as the name: anything not directly inside the presets
    // folder gives the same empty file as an empty name.
    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

juce::StringArray PresetStore::listPresets() const
{
    juce::StringArray names;
    const auto folder = getPresetsFolder();

    // Before the first save the folder need not exist; that is an empty list, not an error.
    if (! folder.isDirectory())
        return names;

    // The wildcard can match in any letter case on some systems, while endsWith compares exactly,
    // so "Lead.TAVOPRESET" is not listed.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + fileExtension, juce::File::FollowSymlinks::yes))
        if (file.getFileName().endsWith (fileExtension))
            names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

// The name is sanitised first, so "Pad " finds the preset "Pad".
bool PresetStore::presetExists (const juce::String& name) const
{
    const auto file = fileFor (name);
    return file != juce::File() && file.existsAsFile();
}

juce::String PresetStore::sanitisePresetName (const juce::String& name)
{
    auto text = juce::File::createLegalFileName (name).trim();

    while (text.startsWithChar ('.'))
        text = text.substring (1).trim();

    // One pass is not enough for longer runs: three spaces become two, and the next round makes
    // them one. "..My   Pad" ends as "My Pad".
    while (text.contains ("  "))
        text = text.replace ("  ", " ");

    return text.trim();
}

// Every check comes before setStateInformation, so a refused preset leaves the processor's state
// untouched.
juce::Result PresetStore::loadPreset (const juce::String& name)
{
    const auto file = fileFor (name);
    if (file == juce::File() || ! file.existsAsFile())
        return fail ("That preset no longer exists.");

    if (file.getSize() > maxPresetBytes)
        return fail ("That preset file is too large.");

    const auto text = readHead (file, maxPresetBytes);
    const auto xml = hardenedXmlParse (text, maxPresetBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
        return fail ("That preset file is not a valid Tavo preset.");

    const auto product = xml->getStringAttribute ("product");
    if (product != productName)
        return fail ("That preset was made for " + product + ", not " + productName + ".");

    if (! xml->hasAttribute ("formatVersion"))
        return fail ("That preset file is missing its format version.");

    const auto version = xml->getStringAttribute ("formatVersion").trim();
    if (version.isEmpty() || ! version.containsOnly ("0123456789"))
        return fail ("That preset file has an invalid format version.");

    // The length limit keeps the conversion to int from overflowing. It counts leading zeros too:
    // "000001" passes as 1, "0000001" is refused.
    if (version.length() > 6)
        return fail ("That preset file has an unsupported format version.");

    const auto versionNumber = version.getIntValue();
    if (versionNumber > 1)
        return fail ("That preset was saved by a newer version of this plug-in.");
    // With only digits let through, 0 is the one value that gets here.
    if (versionNumber < 1)
        return fail ("That preset file has an unsupported format version.");

    const juce::XmlElement* state = nullptr;
    // The first matching child is used; later ones are ignored.
    for (auto* child : xml->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase (stateTag))
        {
            state = child;
            break;
        }
    }

    if (state == nullptr)
        return fail ("That preset file is missing its state data.");

    juce::MemoryBlock block (256);
    block.setSize (0);
    {
        // The stream trims the block to the bytes written when it is destroyed, so the block's
        // size is read only after this scope.
        juce::MemoryOutputStream out (block, false);
        if (! juce::Base64::convertFromBase64 (out, state->getAllSubText().trim()))
            return fail ("That preset file is corrupt.");
    }

    // Empty text decodes without an error, so an empty state needs its own check.
    if (block.getSize() == 0)
        return fail ("That preset file is corrupt.");

    const auto size = (int) juce::jmin (block.getSize(), (size_t) std::numeric_limits<int>::max());
    // The parsed element serves only as a check and is dropped; the processor gets the raw bytes.
    // The state must therefore be in JUCE's binary-XML form, and as no names are exempt, one
    // non-finite number refuses the preset.
    if (hardenedStateParse (block.getData(), size, maxPresetBytes, {}) == nullptr)
        return fail ("That preset file's state data is corrupt.");

    processor.setStateInformation (block.getData(), size);
    return juce::Result::ok();
}

juce::Result PresetStore::savePreset (const juce::String& name, bool overwrite)
{
    const auto clean = sanitisePresetName (name);
    const auto file = fileFor (name);

    if (clean.isEmpty() || file == juce::File())
        return fail ("Please enter a valid preset name.");

    // Asked before the folder is created or the processor is queried, so a refusal has no side
    // effects and the caller can retry with overwrite set.
    if (file.existsAsFile() && ! overwrite)
        return fail (alreadyExists (clean));

    const auto folder = getPresetsFolder();
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return fail ("Could not create the presets folder.");

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    if (block.getSize() == 0)
        return fail ("The plug-in returned no state to save.");

    // A block the loader would refuse as too large would make a preset that can never be read.
    if (block.getSize() > (size_t) maxPresetBytes)
        return fail ("The plug-in's state is too large to save as a preset.");

    juce::XmlElement document (rootTag);
    document.setAttribute ("name", clean);
    document.setAttribute ("product", productName);
    document.setAttribute ("formatVersion", 1);
    document.createNewChildElement (stateTag)->addTextElement (juce::Base64::toBase64 (block.getData(), block.getSize()));

    // Base64 turns 3 bytes into 4 characters, so a block of 49152 bytes passes the check above but
    // fills all 65536 bytes before any markup is added. The limit has to hold for the whole
    // document, as loadPreset applies it to the file.
    if (document.toString().getNumBytesAsUTF8() > (size_t) maxPresetBytes)
        return fail ("The plug-in's state is too large to save as a preset.");

    if (! writeDocumentAtomically (document, file))
        return fail ("Could not write the preset file.");

    return juce::Result::ok();
}

juce::Result PresetStore::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    const auto clean = sanitisePresetName (newName);
    const auto to = fileFor (newName);

    if (clean.isEmpty() || to == juce::File())
        return fail ("Please enter a valid preset name.");

    const auto from = fileFor (oldName);
    if (from == juce::File() || ! from.existsAsFile())
        return fail ("That preset no longer exists.");

    // moveFileTo replaces an existing target, so this check protects other presets. File
    // comparison ignores case where the file system does, which lets "pad" be renamed to "Pad"
    // there.
    if (to != from && to.existsAsFile())
        return fail (alreadyExists (clean));

    if (! from.moveFileTo (to))
        return fail ("Could not rename the preset.");

    // Best effort: the file name is the preset's name; the attribute only follows it.
    if (to.getSize() <= maxPresetBytes)
    {
        if (auto xml = hardenedXmlParse (readHead (to, maxPresetBytes), maxPresetBytes))
        {
            // A file with another root element is still renamed, but its content is left alone.
            if (xml->getTagName().equalsIgnoreCase (rootTag))
            {
                xml->setAttribute ("name", clean);
                // The result is ignored on purpose: the move has already succeeded, and loadPreset
                // does not read this attribute.
                writeDocumentAtomically (*xml, to);
            }
        }
    }

    return juce::Result::ok();
}

juce::Result PresetStore::deletePreset (const juce::String& name)
{
    const auto file = fileFor (name);
    // deleteFile also reports success for a file that is not there, so a missing preset has to be
    // caught here.
    if (file == juce::File() || ! file.existsAsFile())
        return fail ("That preset no longer exists.");

    if (! file.deleteFile())
        return fail ("Could not delete the preset.");

    return juce::Result::ok();
}

} // namespace tavo_ui
