# zlv_id_tables(<target> IDS <list file> OUTPUT <name.cpp> INCLUDE <header> NAMES <name>
#               [VENDORS <type:name>] [DEVICES <type:name>] [JOIN])
#
# Adds to <target> the name tables of a hardware identifier list (pci.ids, usb.ids), written at
# build time by make_id_tables.py into the build tree; nothing is parsed at run time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZLV_ID_TABLES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_id_tables.py)

function(zlv_id_tables target)
  cmake_parse_arguments(T "JOIN" "IDS;OUTPUT;INCLUDE;NAMES;VENDORS;DEVICES" "" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${T_OUTPUT})
  set(options --include ${T_INCLUDE} --names ${T_NAMES})
  foreach(kind VENDORS DEVICES)
    if(T_${kind})
      string(TOLOWER ${kind} option)
      list(APPEND options --${option} ${T_${kind}})
    endif()
  endforeach()
  if(T_JOIN)
    list(APPEND options --join)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${ZLV_ID_TABLES_SCRIPT} ${T_IDS} ${output} ${options}
    DEPENDS ${ZLV_ID_TABLES_SCRIPT} ${T_IDS}
    COMMENT "Name tables from ${T_IDS}")
  target_sources(${target} PRIVATE ${output})
endfunction()
