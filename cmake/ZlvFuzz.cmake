# libFuzzer targets (clang only): every reader of outside bytes has one in the fuzz/ folder of its
# component. scripts/fuzz.sh builds and runs them all; fuzzers.txt in the build tree lists them.
#
# zlv_add_fuzzer(<name> ENTRY <function> HEADER <header> SOURCES <file>... LIBS <library>...
#                REGRESSIONS <folder> [MAX_LEN <bytes>])
# The entry function takes (const uint8_t*, size_t); its sources are also compiled into the
# component's normal test that replays the REGRESSIONS folder, so they must not need libFuzzer.

function(zlv_add_fuzzer name)
  cmake_parse_arguments(F "" "ENTRY;HEADER;REGRESSIONS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  add_executable(${name} ${CMAKE_SOURCE_DIR}/cmake/FuzzerMain.cpp ${F_SOURCES})
  target_compile_definitions(${name} PRIVATE ZLV_FUZZ_ENTRY=${F_ENTRY} ZLV_FUZZ_HEADER="${F_HEADER}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(zlv_fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY ZLV_FUZZERS "${name} ${F_REGRESSIONS} ${F_MAX_LEN}")
endfunction()

function(zlv_write_fuzzer_index)
  get_property(fuzzers GLOBAL PROPERTY ZLV_FUZZERS)
  string(REPLACE ";" "\n" lines "${fuzzers}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${lines}\n")
endfunction()
