# JUCE 7.0.5's VST3 client wrapper copies each input bus's channel mapping (which owns a vector) by
# value on every block it hands the processor: two heap calls per input bus on the audio thread.
# The wrapper includes juce_VST3Common.h with angle brackets and the header includes nothing
# itself, so a copy with the mapping taken by reference, placed first on the VST3 targets' include
# path, replaces it there. Only the one token changes; the configure fails when the text to replace
# is not found exactly once (a JUCE other than the one this was written against). The copy has Unix
# line endings; its text is otherwise JUCE's own.
#
# Only the VST3 targets compile the client wrapper's copy of that header's templates. The JUCE
# library's hosting code includes the original but never instantiates the client buffer mapper, as
# long as JUCE_UNIT_TESTS stays undefined there (its VST3 test would instantiate the original beside
# the patched one, and the linker could keep either).

get_target_property(_kestrilonJuceModules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
set(_kestrilonVst3CommonRelative "juce_audio_processors/format_types/juce_VST3Common.h")
set(_kestrilonVst3CommonOriginal "${_kestrilonJuceModules}/${_kestrilonVst3CommonRelative}")
set(KESTRILON_JUCE_PATCH_DIR "${CMAKE_BINARY_DIR}/juce_patched")

if(NOT EXISTS "${_kestrilonVst3CommonOriginal}")
    message(FATAL_ERROR "JUCE's ${_kestrilonVst3CommonRelative} is not at ${_kestrilonVst3CommonOriginal}")
endif()

file(READ "${_kestrilonVst3CommonOriginal}" _kestrilonVst3Common)
set(_kestrilonCopyByValue "const auto mapping = map[busIndex];")
set(_kestrilonByReference "const auto& mapping = map[busIndex];")
string(FIND "${_kestrilonVst3Common}" "${_kestrilonCopyByValue}" _kestrilonFirst)
string(FIND "${_kestrilonVst3Common}" "${_kestrilonCopyByValue}" _kestrilonLast REVERSE)
if(_kestrilonFirst EQUAL -1 OR NOT _kestrilonFirst EQUAL _kestrilonLast)
    message(FATAL_ERROR "${_kestrilonVst3CommonOriginal}: expected \"${_kestrilonCopyByValue}\" exactly once; "
                        "the VST3 wrapper's per-block copy of the channel mapping cannot be patched")
endif()
string(REPLACE "${_kestrilonCopyByValue}" "${_kestrilonByReference}" _kestrilonVst3Common "${_kestrilonVst3Common}")
set(_kestrilonPatched "${KESTRILON_JUCE_PATCH_DIR}/${_kestrilonVst3CommonRelative}")
set(_kestrilonPatchedBefore "")
if(EXISTS "${_kestrilonPatched}")
    file(READ "${_kestrilonPatched}" _kestrilonPatchedBefore)
endif()
if(NOT _kestrilonPatchedBefore STREQUAL _kestrilonVst3Common)   # rewritten only when it changes
    file(WRITE "${_kestrilonPatched}" "${_kestrilonVst3Common}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kestrilonVst3CommonOriginal}")

# kestrilon_patch_vst3_client(<VST3 target>): the patched header wins on that target's include path.
function(kestrilon_patch_vst3_client target)
    target_include_directories(${target} BEFORE PRIVATE "${KESTRILON_JUCE_PATCH_DIR}")
endfunction()

# kestrilon_check_no_juce_unit_tests(<JUCE library target>)
function(kestrilon_check_no_juce_unit_tests target)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    get_target_property(interfaceDefinitions ${target} INTERFACE_COMPILE_DEFINITIONS)
    if("${definitions};${interfaceDefinitions}" MATCHES "JUCE_UNIT_TESTS")
        message(FATAL_ERROR "${target} defines JUCE_UNIT_TESTS: its VST3 test would compile the unpatched "
                            "VST3 client buffer mapper beside the patched one")
    endif()
endfunction()
