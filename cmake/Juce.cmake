# The GUI toolkit: Debian's JUCE 7 module sources, compiled once into one
# static library (kvf_juce) that the gui folder links. Consumers get the
# module headers and the same configuration macros, never the module sources.

find_package(JUCE CONFIG REQUIRED)
find_package(X11 REQUIRED)

# Debian's toolkit sources use the system's image, compression and font
# libraries; the plug-in libraries carry their own copies (Sealed.cmake).
foreach(target juce_core pkgconfig_juce_graphics_LINUX_DEPS)
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM libs REPLACE "^(z|.*/libz\\.so)$" "${KVF_LINK_ZLIB}")
  list(TRANSFORM libs REPLACE "^(freetype|.*/libfreetype\\.so)$" "${KVF_LINK_FREETYPE}")
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${libs}")
endforeach()

# The toolkit is not our code: it is compiled without instrumentation in
# every tree, so one tree's build of it serves another's. With
# KVF_JUCE_ARCHIVE naming the kvf_juce library of another build tree of this
# source (scripts/test.sh names the optimised tree's to the sanitized one),
# that library is linked as it is instead of compiling the toolkit again;
# empty, the toolkit is compiled here.
set(KVF_JUCE_ARCHIVE "" CACHE FILEPATH "kvf_juce library of another build tree of this source to link (empty: compile the toolkit here)")
set(KVF_JUCE_MODULES juce::juce_core juce::juce_events juce::juce_graphics
  juce::juce_data_structures juce::juce_gui_basics)
if(KVF_JUCE_ARCHIVE)
  if(NOT EXISTS "${KVF_JUCE_ARCHIVE}")
    message(FATAL_ERROR "KVF_JUCE_ARCHIVE: no library at ${KVF_JUCE_ARCHIVE}")
  endif()
  add_library(kvf_juce STATIC IMPORTED GLOBAL)
  set_target_properties(kvf_juce PROPERTIES IMPORTED_LOCATION "${KVF_JUCE_ARCHIVE}")
  # What linking the compiled library brings along: the modules' system
  # libraries, not their sources.
  foreach(module ${KVF_JUCE_MODULES})
    target_link_libraries(kvf_juce INTERFACE $<LINK_ONLY:${module}>)
  endforeach()
  target_link_libraries(kvf_juce INTERFACE ${KVF_LINK_PNG} ${KVF_LINK_JPEG})
  set(kvf_juce_public INTERFACE)
else()
  add_library(kvf_juce STATIC)
  target_link_libraries(kvf_juce PRIVATE ${KVF_JUCE_MODULES}
    PUBLIC ${KVF_LINK_PNG} ${KVF_LINK_JPEG})
  set(kvf_juce_public PUBLIC)
endif()

# The configuration every translation unit that sees JUCE must share.
target_compile_definitions(kvf_juce ${kvf_juce_public}
  JUCE_STANDALONE_APPLICATION=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_FLAC=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_CHECK_MEMORY_LEAKS=0)
# Module availability, platform and build-type macros of the module targets.
target_compile_definitions(kvf_juce INTERFACE
  $<TARGET_PROPERTY:juce::juce_gui_basics,INTERFACE_COMPILE_DEFINITIONS>)
target_include_directories(kvf_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:juce::juce_gui_basics,INTERFACE_INCLUDE_DIRECTORIES>)
if(NOT KVF_JUCE_ARCHIVE)
  # The toolkit's own code is not held to the tree's warning set, and it is
  # left uninstrumented: sanitizers check our code, not the toolkit's.
  target_compile_options(kvf_juce PRIVATE -w)
  # The sanitized build is there for our tests: the toolkit, which it leaves
  # uninstrumented, needs no debugging information there (with that build's
  # -O1, about half of its time for the toolkit).
  if(KVF_SANITIZE)
    target_compile_options(kvf_juce PRIVATE -g0)
  endif()
  set_target_properties(kvf_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
