# Installs the build into a fresh prefix and checks what arrives there: the
# programs, each with its manual page, the public headers under corvan/,
# the libraries with their pkg-config file and the panel-reader module,
# which programs built from the prefix alone, through pkg-config, must be
# able to use. Where groff is present, every page must render without a
# warning.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DLIBDIR=lib
#         -DINCLUDEDIR=include -DMANDIR=share/man -DCXX=g++ -DCXX_FLAGS=...
#         -DPROGRAMS=corvan -DLIBRARIES=libpbwt.a,... -P install_check.cmake
# (PROGRAMS and LIBRARIES are lists separated by commas.)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

string(REPLACE "," ";" programs "${PROGRAMS}")
string(REPLACE "," ";" libraries "${LIBRARIES}")
set(expected ${INCLUDEDIR}/corvan/PBWT.h ${INCLUDEDIR}/corvan/talpin.h ${INCLUDEDIR}/corvan/sweep.h ${INCLUDEDIR}/corvan/match.h
             ${LIBDIR}/pkgconfig/corvan.pc ${LIBDIR}/talpin.o)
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

# Builds a program from source on the installed prefix with the flags
# given, and runs it with the arguments given.
separate_arguments(sanitizer_flags UNIX_COMMAND "${CXX_FLAGS}")
function(check_program name source flags)
  set(program "${PREFIX}/${name}")
  file(WRITE "${program}.cpp" "${source}")
  execute_process(COMMAND "${CXX}" -std=c++17 ${sanitizer_flags} "${program}.cpp" ${flags} -o "${program}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}, a program on the installed prefix, does not build:\n${log}")
    return()
  endif()
  execute_process(COMMAND "${program}" ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}, a program on the installed prefix, failed: ${status}")
  endif()
endfunction()

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(STATUS "pkg-config not found: no program is built on the installed prefix")
else()
  # Only the installed corvan.pc is seen.
  set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs corvan
                  RESULT_VARIABLE status OUTPUT_VARIABLE corvan_flags ERROR_VARIABLE log
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "pkg-config --cflags --libs corvan failed (${status}):\n${log}")
  endif()
  separate_arguments(corvan_flags UNIX_COMMAND "${corvan_flags}")
  execute_process(COMMAND "${PKG_CONFIG}" --cflags corvan
                  OUTPUT_VARIABLE include_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(include_flags UNIX_COMMAND "${include_flags}")

  # One column update through the installed class, and one search of the
  # installed engine: haplotypes 0 and 1 agree over the three sites, and 2
  # differs from both at each.
  check_program(uses_pbwt [=[
#include <corvan/PBWT.h>
#include <corvan/sweep.h>
struct Matches : corvan::MatchSink {
    std::vector<corvan::Match> found;
    void take(const corvan::Match* matches, int count) override { found.insert(found.end(), matches, matches + count); }
};
int main() {
    std::vector<int> prefix = {0, 1, 2}, site = {1, 0, 1}, out;
    PBWT().build_prefix_array(prefix, site, 2, out);
    const unsigned char sites[3][3] = {{0, 0, 1}, {1, 1, 0}, {0, 0, 1}};
    Matches matches;
    corvan::LongMatchSearch search(3, 2, matches);
    search.begin(sites[0]);
    search.site(-1, sites[1]);
    search.site(0, sites[2]);
    search.lastSite(1, 2);
    search.flush();
    const corvan::Match& m = matches.found.at(0);
    bool found = matches.found.size() == 1 && m.a == 0 && m.b == 1 && m.start == 0 && m.end == 2;
    return out == std::vector<int>{1, 0, 2} && found ? 0 : 1;
}
]=] "${corvan_flags}")

  # A site read through the installed panel-reader module.
  file(WRITE "${PREFIX}/panel.macs" "SITE:\t0\t0.5\t0.5\t0110\n")
  check_program(uses_talpin [=[
#include <corvan/talpin.h>
#include <fstream>
int main(int, char** argv) {
    std::ifstream input(argv[1]);
    int site = 0;
    return PanelReader::getIntNextSiteMACS(input, site) == std::vector<int>{0, 1, 1, 0} && site == 1 ? 0 : 1;
}
]=] "${include_flags};${PREFIX}/${LIBDIR}/talpin.o" "${PREFIX}/panel.macs")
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
