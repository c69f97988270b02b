# Message catalogues made from the sources' texts at build time: lupdate gathers the texts into a
# .ts file in the build tree, and lrelease compiles it. The sources are written in English, so the
# English catalogue carries every text as its own translation (cmake/english_catalogue.py).
find_program(ZLV_LUPDATE lupdate REQUIRED)
find_program(ZLV_LRELEASE lrelease REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# zlv_add_english_catalogue(<target> <output .qm> <source>...): the catalogue of the sources' texts
# (C++, .ui and .qml files), built with the programs.
function(zlv_add_english_catalogue target qm)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target})
  list(REMOVE_DUPLICATES ARGN)
  list(JOIN ARGN "\n" listing)
  file(WRITE ${work}/sources.lst "${listing}\n")
  add_custom_command(OUTPUT ${qm}
    COMMAND ${ZLV_LUPDATE} -silent -no-obsolete -locations none -source-language en -target-language en
            -I${CMAKE_SOURCE_DIR}
            @${work}/sources.lst -ts ${work}/texts.ts
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/english_catalogue.py ${work}/texts.ts ${work}/en.ts
    COMMAND ${ZLV_LRELEASE} -silent ${work}/en.ts -qm ${qm}
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/english_catalogue.py
    COMMENT "Message catalogue ${target}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${qm})
endfunction()

# zlv_add_qt_english_catalogue(<target> <output .qm>): Qt's own catalogue for English, which has
# nothing to translate.
function(zlv_add_qt_english_catalogue target qm)
  set(ts ${CMAKE_CURRENT_BINARY_DIR}/${target}.ts)
  file(WRITE ${ts} "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"en\"/>\n")
  add_custom_command(OUTPUT ${qm} COMMAND ${ZLV_LRELEASE} -silent ${ts} -qm ${qm} DEPENDS ${ts}
    COMMENT "Message catalogue ${target}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${qm})
endfunction()
