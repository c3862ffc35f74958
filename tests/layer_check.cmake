# Reads the #include lines of every source in the layered folders and fails,
# naming the file and the header, where a folder includes a header of a
# layer above it, or of a folder it does not stand on. The layers, from the
# bottom:
#
#   engine < io < ibd/input < ibd/output < ibd/search < ibd (main.cpp)
#
# and model/, the plain models, stands alone, so that the tests hold the
# engine against code that shares nothing with it. The engine includes the
# standard library only (and the compiler's intrinsics). Headers are
# included by bare name. The build fails too, since each library exports
# its own folder only, but with a message about a missing header.
#
# The check is first run on a small tree with one fault of each kind, which
# it must report, then on the sources.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P layer_check.cmake
cmake_minimum_required(VERSION 3.16)

set(layers engine io ibd/input ibd/output ibd/search ibd)
set(standalone model)

# Sets ${out} to one message per fault in the tree at root.
function(check_includes root out)
  set(faults "")
  # The folder of each header, by name.
  foreach(folder IN LISTS layers standalone)
    file(GLOB headers RELATIVE "${root}/${folder}" "${root}/${folder}/*.h")
    foreach(header IN LISTS headers)
      if(DEFINED folder_of_${header})
        list(APPEND faults "${header} is in both ${folder_of_${header}}/ and ${folder}/")
      endif()
      set(folder_of_${header} "${folder}")
    endforeach()
  endforeach()

  set(below "")
  foreach(folder IN LISTS layers standalone)
    if(folder IN_LIST layers)
      list(APPEND below "${folder}")
      set(allowed ${below})
    else()
      set(allowed "${folder}")
    endif()
    string(REPLACE ";" ", " allowed_text "${allowed}")
    file(GLOB sources RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
      file(STRINGS "${root}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS includes)
        if(NOT line MATCHES "include[ \t]*([<\"])([^>\"]*)[>\"]")
          continue()
        endif()
        set(header "${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_1 STREQUAL "\"")
          if(header MATCHES "/")
            list(APPEND faults "${source} includes \"${header}\": headers are included by bare name")
          elseif(NOT DEFINED folder_of_${header})
            list(APPEND faults "${source} includes \"${header}\", which is in none of ${allowed_text}")
          elseif(NOT folder_of_${header} IN_LIST allowed)
            list(APPEND faults
                 "${source} includes \"${header}\" of ${folder_of_${header}}/: ${folder}/ may include ${allowed_text} only")
          endif()
        elseif(folder STREQUAL "engine" AND NOT header MATCHES "^([a-z_]+|[a-z0-9]*intrin\\.h)$")
          list(APPEND faults "${source} includes <${header}>: the engine includes the standard library only")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# The small tree: a clean file in each folder, then one fault of each kind.
set(tree "${WORK_DIR}/layer-check")
file(REMOVE_RECURSE "${tree}")
file(WRITE "${tree}/engine/sweep.h" "#include <vector>\n#include <immintrin.h>\n")
file(WRITE "${tree}/io/errors.h" "#include \"sweep.h\"\n#include <zlib.h>\n")
file(WRITE "${tree}/ibd/main.cpp" "#include \"errors.h\"\n #  include \"sweep.h\"\n")
file(WRITE "${tree}/model/plain_model.h" "#include <vector>\n")
file(WRITE "${tree}/engine/sweep.cpp" "#include \"sweep.h\"\n#include \"errors.h\"\n#include <htslib/vcf.h>\n")
file(WRITE "${tree}/io/errors.cpp" "#include \"../engine/sweep.h\"\n#include \"plain_model.h\"\n")
file(WRITE "${tree}/model/plain_model.cpp" "#include \"sweep.h\"\n")
file(WRITE "${tree}/io/progress.h" "")
file(WRITE "${tree}/ibd/search/progress.h" "")
check_includes("${tree}" faults)
set(expected
    "progress.h is in both io/ and ibd/search/"
    "engine/sweep.cpp includes \"errors.h\" of io/: engine/ may include engine only"
    "engine/sweep.cpp includes <htslib/vcf.h>: the engine includes the standard library only"
    "io/errors.cpp includes \"../engine/sweep.h\": headers are included by bare name"
    "io/errors.cpp includes \"plain_model.h\" of model/: io/ may include engine, io only"
    "model/plain_model.cpp includes \"sweep.h\" of engine/: model/ may include model only")
foreach(fault IN LISTS expected)
  if(NOT fault IN_LIST faults)
    message(SEND_ERROR "the check missed a fault of its test tree: ${fault}")
  endif()
  list(REMOVE_ITEM faults "${fault}")
endforeach()
foreach(fault IN LISTS faults)
  message(SEND_ERROR "the check saw a fault that its test tree lacks: ${fault}")
endforeach()
file(REMOVE_RECURSE "${tree}")

check_includes("${SOURCE_DIR}" faults)
foreach(fault IN LISTS faults)
  message(SEND_ERROR "${fault}")
endforeach()
