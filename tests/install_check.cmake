# Installs the build into a fresh prefix and checks what arrives there: the
# programs, each with its manual page, the public headers, the libraries and
# the panel-reader module, which programs built from the prefix alone must be
# able to use. Where groff is present, every page must render without a
# warning.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DLIBDIR=lib
#         -DINCLUDEDIR=include -DMANDIR=share/man -DCXX=g++ -DCXX_FLAGS=...
#         -DPROGRAMS=corvan -DLIBRARIES=libpbwt.a,... -P install_check.cmake
# (PROGRAMS and LIBRARIES are lists separated by commas, the libraries in
# link order.)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

string(REPLACE "," ";" programs "${PROGRAMS}")
string(REPLACE "," ";" libraries "${LIBRARIES}")
set(expected ${INCLUDEDIR}/PBWT.h ${INCLUDEDIR}/talpin.h ${INCLUDEDIR}/sweep.h ${INCLUDEDIR}/match.h
             ${LIBDIR}/talpin.o)
foreach(program IN LISTS programs)
  list(APPEND expected ${BINDIR}/${program} ${MANDIR}/man1/${program}.1)
endforeach()
foreach(library IN LISTS libraries)
  list(APPEND expected ${LIBDIR}/${library})
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(SEND_ERROR "not installed: ${path}")
  endif()
endforeach()

# A program installed without its page is an error too.
file(GLOB installed RELATIVE "${PREFIX}/${BINDIR}" "${PREFIX}/${BINDIR}/*")
foreach(program IN LISTS installed)
  if(NOT EXISTS "${PREFIX}/${MANDIR}/man1/${program}.1")
    message(SEND_ERROR "${BINDIR}/${program} is installed without ${MANDIR}/man1/${program}.1")
  endif()
endforeach()

# One column update through the installed headers and libraries; the
# engine's header must build from the prefix alone too.
set(program "${PREFIX}/uses_pbwt.cpp")
file(WRITE "${program}" [=[
#include <PBWT.h>
#include <sweep.h>
static_assert(corvan::kMaxAlleleCodes == 256, "allele codes are bytes");
int main() {
    std::vector<int> prefix = {0, 1, 2}, site = {1, 0, 1}, out;
    PBWT().build_prefix_array(prefix, site, 2, out);
    return out == std::vector<int>{1, 0, 2} ? 0 : 1;
}
]=])
set(link)
foreach(library IN LISTS libraries)
  list(APPEND link "${PREFIX}/${LIBDIR}/${library}")
endforeach()
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
string(REPLACE "," ";" system_libraries "${SYSTEM_LIBRARIES}")
execute_process(COMMAND "${CXX}" -std=c++17 ${flags} -I "${PREFIX}/${INCLUDEDIR}" "${program}" ${link} ${system_libraries}
                        -o "${PREFIX}/uses_pbwt"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(SEND_ERROR "a program on the installed library does not build:\n${log}")
else()
  execute_process(COMMAND "${PREFIX}/uses_pbwt" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "the program on the installed library failed: ${status}")
  endif()
endif()

# A site read through the installed panel-reader module.
set(program "${PREFIX}/uses_talpin.cpp")
file(WRITE "${PREFIX}/panel.macs" "SITE:\t0\t0.5\t0.5\t0110\n")
file(WRITE "${program}" [=[
#include <talpin.h>
#include <fstream>
int main(int, char** argv) {
    std::ifstream input(argv[1]);
    int site = 0;
    return PanelReader::getIntNextSiteMACS(input, site) == std::vector<int>{0, 1, 1, 0} && site == 1 ? 0 : 1;
}
]=])
execute_process(COMMAND "${CXX}" -std=c++17 ${flags} -I "${PREFIX}/${INCLUDEDIR}" "${program}"
                        "${PREFIX}/${LIBDIR}/talpin.o" -o "${PREFIX}/uses_talpin"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(SEND_ERROR "a program on the installed talpin.o does not build:\n${log}")
else()
  execute_process(COMMAND "${PREFIX}/uses_talpin" "${PREFIX}/panel.macs" RESULT_VARIABLE status
                  OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "the program on the installed talpin.o failed: ${status}")
  endif()
endif()

find_program(GROFF groff)
if(GROFF)
  file(GLOB pages "${PREFIX}/${MANDIR}/man1/*.1")
  foreach(page IN LISTS pages)
    execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(SEND_ERROR "groff on ${page} (${status}):\n${warnings}")
    endif()
  endforeach()
else()
  message(STATUS "groff not found: the manual pages are not rendered")
endif()
