# JUCE's modules compile once, into kestrilon_juce. Every product target and every JUCE test links
# it; only JUCE's plug-in client code is compiled per product.

add_library(kestrilon_juce STATIC)

target_link_libraries(kestrilon_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
    INTERFACE
        $<LINK_ONLY:juce::juce_audio_utils>
        $<LINK_ONLY:juce::juce_audio_processors>
        $<LINK_ONLY:juce::juce_audio_devices>
        $<LINK_ONLY:juce::juce_audio_formats>
        $<LINK_ONLY:juce::juce_dsp>
        $<LINK_ONLY:juce::juce_gui_extra>
    PUBLIC
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(kestrilon_juce
    PUBLIC
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # The project is GPL v3, under which JUCE lets its start-up logo be turned off.
        JUCE_DISPLAY_SPLASH_SCREEN=0)

# Consumers see the modules' headers and settings without compiling their sources again.
target_include_directories(kestrilon_juce INTERFACE
    $<TARGET_PROPERTY:kestrilon_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrilon_juce INTERFACE
    $<TARGET_PROPERTY:kestrilon_juce,COMPILE_DEFINITIONS>)
target_compile_features(kestrilon_juce PUBLIC cxx_std_17)

# Debian's linker drops system libraries that stand before the archive on the link line.
target_link_options(kestrilon_juce INTERFACE "-Wl,--no-as-needed")

# The VST3 client wrapper gets a patched header that makes no heap call per block.
include(KestrilonJuceVst3Patch)
kestrilon_check_no_juce_unit_tests(kestrilon_juce)

# kestrilon_plugin(<target> <library> <juce_add_plugin arguments>...)
# A product: Standalone and VST3 around the processor in <library>.
function(kestrilon_plugin target library)
    juce_add_plugin(${target}
        FORMATS Standalone VST3
        COPY_PLUGIN_AFTER_BUILD FALSE
        ${ARGN})
    target_link_libraries(${target} PRIVATE ${library} kestrilon_juce)
    foreach(kind VST3 Standalone)
        target_link_options(${target}_${kind} PRIVATE "-Wl,--no-as-needed")
    endforeach()
    kestrilon_patch_vst3_client(${target}_VST3)
endfunction()

if(KESTRILON_SANITIZE)
    # JUCE opens the X libraries with dlopen and closes them again at exit, which leaves the leak
    # checker with allocations of a module that is gone and cannot be named. Linked, they stay loaded
    # for the whole run, and tests/sanitizers/lsan.supp can name their leaks.
    find_package(X11 REQUIRED)
    target_link_libraries(kestrilon_juce INTERFACE
        X11::X11 X11::Xext X11::Xcursor X11::Xinerama X11::Xrender X11::Xrandr)
    # Two habits of JUCE's own code that are not ours to change: memcmp and memcpy handed a null
    # pointer with a size of zero (MemoryBlock and friends), and the GIF reader (which decodes the
    # built-in drag cursor) indexing two bytes before its buffer inside its own object. AddressSanitizer
    # still watches every access that leaves an object.
    target_compile_options(kestrilon_juce PRIVATE -fno-sanitize=nonnull-attribute,bounds)
endif()
