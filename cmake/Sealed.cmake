# The libraries a plug-in library carries inside itself.
#
# A host loads the engine ("Zelphar 2 Shared.so") into its own process. The
# dynamic linker resolves every reference a library leaves undefined in the
# process's global scope first: the host program and the libraries it was
# linked with come before the engine's own dependencies. A host that exports
# functions of the same names takes the engine's references over, and symbol
# versions do not stop it: an unversioned definition satisfies a versioned
# reference. A DAW with a Lua 5.3 of its own compiled in and exported did
# exactly that to the engine's Lua 5.1 calls (lua_rawset and the rest), and
# the engine crashed creating its first script state. So the plug-in
# libraries link these libraries statically and the version script makes all
# of their symbols local: the references are bound at link time, inside the
# library, where no host can reach them.
#
# A target asks for this with the property KVF_SEALED (the engine and the
# loader plug-ins set it). The test programs, tools and benchmarks keep the
# shared libraries: they are programs, nothing is loaded before them.
#
# Carried inside: Lua 5.1, the LuaSocket and MIME cores (linked from their
# archives for every target), zlib, libpng, libjpeg and FreeType with its
# brotli decoder. Left shared, and why that holds:
# - libuuid: Debian's archive is built for programs (its thread-local state
#   uses the local-exec model, which a shared library cannot have). The
#   engine calls uuid_generate_random and uuid_unparse_lower (version
#   UUID_1.0) on 16 plain bytes: no state passes between calls, and any copy
#   of them does the same.
# - Highway (libhwy): Debian ships no archive. Its only entry points the
#   engine calls (hwy::SupportedTargets, hwy::GetChosenTarget) carry the
#   version HWY_0; a host would have to export a Highway of its own, of
#   another target numbering, to disturb them.
# - libX11: host and engine share the one X connection library of the
#   system, as every X plug-in does.
# - The C and C++ runtimes (libc, libm, libstdc++, libgcc_s): the system's,
#   versioned, one per process.
#
# Debian builds its archives for programs (position-independent executable
# code): such code reads the C library's stdin, stdout and stderr through
# direct relocations that a shared library cannot have. Lua and libpng are
# the archives that do; the build links rewritten copies of them whose
# references name kvf_sealed_stdin/stdout/stderr instead, cells of the
# plug-in library that hold the C library's values (sealed_stdio.c).

set(KVF_SEALED "$<BOOL:$<TARGET_PROPERTY:KVF_SEALED>>")

find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Freetype REQUIRED)

# kvf_sealed_archive(<var> <archive file name>): the full path of a system
# archive; FATAL_ERROR when the system lacks it.
function(kvf_sealed_archive var name)
  find_library(KVF_ARCHIVE_${var} NAMES ${name} REQUIRED NO_CACHE)
  set(${var} ${KVF_ARCHIVE_${var}} PARENT_SCOPE)
endfunction()

kvf_sealed_archive(lua_a liblua5.1.a)
kvf_sealed_archive(png_a libpng16.a)
kvf_sealed_archive(zlib_a libz.a)
kvf_sealed_archive(jpeg_a libjpeg.a)
kvf_sealed_archive(freetype_a libfreetype.a)
kvf_sealed_archive(brotlidec_a libbrotlidec.a)
kvf_sealed_archive(brotlicommon_a libbrotlicommon.a)

# The rewritten copies, made when the build is configured (and again when a
# package update replaces a system archive).
set(KVF_SEALED_DIR ${CMAKE_BINARY_DIR}/sealed)
file(MAKE_DIRECTORY ${KVF_SEALED_DIR})
function(kvf_sealed_rewrite var archive)
  get_filename_component(name ${archive} NAME)
  set(out ${KVF_SEALED_DIR}/${name})
  execute_process(
    COMMAND ${CMAKE_OBJCOPY}
      --redefine-sym stdin=kvf_sealed_stdin
      --redefine-sym stdout=kvf_sealed_stdout
      --redefine-sym stderr=kvf_sealed_stderr
      ${archive} ${out}
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not rewrite ${archive}: ${error}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive})
  set(${var} ${out} PARENT_SCOPE)
endfunction()
kvf_sealed_rewrite(lua_sealed ${lua_a})
kvf_sealed_rewrite(png_sealed ${png_a})

add_library(kvf_sealed_stdio STATIC ${CMAKE_SOURCE_DIR}/plugin_deliverable/sealed_stdio.c)
set_target_properties(kvf_sealed_stdio PROPERTIES C_VISIBILITY_PRESET hidden)

add_library(kvf_sealed_zlib INTERFACE)
target_link_libraries(kvf_sealed_zlib INTERFACE ${zlib_a})
add_library(kvf_sealed_lua51 INTERFACE)
target_include_directories(kvf_sealed_lua51 INTERFACE ${LUA51_INCLUDE_DIRS})
target_link_libraries(kvf_sealed_lua51 INTERFACE ${lua_sealed} kvf_sealed_stdio m)
add_library(kvf_sealed_png INTERFACE)
target_include_directories(kvf_sealed_png INTERFACE ${PNG_INCLUDE_DIRS})
target_link_libraries(kvf_sealed_png INTERFACE ${png_sealed} kvf_sealed_stdio kvf_sealed_zlib m)
add_library(kvf_sealed_jpeg INTERFACE)
target_include_directories(kvf_sealed_jpeg INTERFACE ${JPEG_INCLUDE_DIRS})
target_link_libraries(kvf_sealed_jpeg INTERFACE ${jpeg_a})
add_library(kvf_sealed_freetype INTERFACE)
target_include_directories(kvf_sealed_freetype INTERFACE ${FREETYPE_INCLUDE_DIRS})
target_link_libraries(kvf_sealed_freetype INTERFACE
  ${freetype_a} kvf_sealed_png kvf_sealed_zlib ${brotlidec_a} ${brotlicommon_a} m)

# What a target links for each library: the sealed copy when the target
# being linked has KVF_SEALED set, else the system's shared library.
set(KVF_LINK_LUA51 "$<IF:${KVF_SEALED},kvf_sealed_lua51,PkgConfig::LUA51>")
set(KVF_LINK_ZLIB "$<IF:${KVF_SEALED},kvf_sealed_zlib,ZLIB::ZLIB>")
set(KVF_LINK_PNG "$<IF:${KVF_SEALED},kvf_sealed_png,PNG::PNG>")
set(KVF_LINK_JPEG "$<IF:${KVF_SEALED},kvf_sealed_jpeg,JPEG::JPEG>")
set(KVF_LINK_FREETYPE "$<IF:${KVF_SEALED},kvf_sealed_freetype,Freetype::Freetype>")
