# The coverage build (VELMOR_COVERAGE; scripts/reach makes and runs it in build-cov/). Every object counts
# what runs (gcov), nothing is inlined so that each function keeps a count of its own, and every program
# links cmake/CoverageHook.c, which writes the counts however the process ends and sorts them: the real
# programs' below ${VELMOR_COVERAGE_DIR}/real, everyone else's beside the objects.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "VELMOR_COVERAGE needs GCC: the counts are read with gcov")
endif()
set(VELMOR_COVERAGE_DIR ${CMAKE_BINARY_DIR}/reach)
# The programs a person runs, the daemon's image helper among them; their forked children count with them.
set(VELMOR_REAL_PROGRAMS VelmorDaemon VelmorApp VelmorMonitor VelmorUninstaller velmor_imgtool)

# Made before the instrumentation options below, which a target takes from its folder when it is made.
add_library(velmor_coverage_hook_real OBJECT ${CMAKE_CURRENT_LIST_DIR}/CoverageHook.c)
target_compile_definitions(velmor_coverage_hook_real PRIVATE
  VELMOR_COVERAGE_DIR="${VELMOR_COVERAGE_DIR}" VELMOR_COVERAGE_REAL=1)
add_library(velmor_coverage_hook_other OBJECT ${CMAKE_CURRENT_LIST_DIR}/CoverageHook.c)
target_compile_definitions(velmor_coverage_hook_other PRIVATE
  VELMOR_COVERAGE_DIR="${VELMOR_COVERAGE_DIR}" VELMOR_COVERAGE_REAL=0)

# No debug information, symbols or copies of objects in the libraries (thin archives): gcov needs none of
# them, and they would make this tree several times larger than the counted code.
add_compile_options(--coverage -fno-inline -g0)
add_link_options(--coverage -s)
foreach(language C CXX)
  set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Links the hook into every program made in <dir> and below. Called once every folder is added.
function(velmor_coverage_hook_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    if(target IN_LIST VELMOR_REAL_PROGRAMS)
      target_link_libraries(${target} PRIVATE velmor_coverage_hook_real)
    else()
      target_link_libraries(${target} PRIVATE velmor_coverage_hook_other)
    endif()
    target_link_options(${target} PRIVATE -Wl,--wrap=_exit -Wl,--wrap=_Exit)
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder ${folders})
    velmor_coverage_hook_programs(${folder})
  endforeach()
endfunction()
