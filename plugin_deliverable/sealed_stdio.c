/* The C library's standard streams for the archives a plug-in library
 * carries inside itself (cmake/Sealed.cmake). Debian's Lua and libpng
 * archives are built for programs and read stdin, stdout and stderr through
 * direct relocations; their copies in the build read these cells instead.
 * The cells take the C library's values when the plug-in library is loaded,
 * before any of that code can run. */
#include <stdio.h>

FILE* kvf_sealed_stdin;
FILE* kvf_sealed_stdout;
FILE* kvf_sealed_stderr;

__attribute__((constructor)) static void kvf_sealed_stdio_init(void) {
  kvf_sealed_stdin = stdin;
  kvf_sealed_stdout = stdout;
  kvf_sealed_stderr = stderr;
}
