# Precompiled headers: the standard library and the few heavy outside headers that many sources of one
# library include. Each library gets its own precompiled header (compile options differ between them); a
# header goes in only when most of the library's sources include it anyway, so the precompiled header never
# brings a library a dependency it does not have.
set(VELMOR_PCH_STD
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set>
  <string> <string_view> <unordered_map> <utility> <vector>)

# velmor_precompile(<target> [HEADERS <extra headers...>])
function(velmor_precompile target)
  if(NOT VELMOR_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  target_precompile_headers(${target} PRIVATE ${VELMOR_PCH_STD} ${ARG_HEADERS})
  # GCC 12 no longer treats the standard headers as system headers once they come precompiled, and then
  # reports its known false -Warray-bounds and -Wstringop-overflow on inlined std::string concatenation in
  # our sources.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()
