# Components: one folder, one target, and the components it may use.
#
# zlv_component(<folder>
#     [TARGET <name>]                   default: zlv_<folder with "/" as "_">
#     [SHARED | STATIC | OBJECT | INTERFACE | EXECUTABLE | PART_OF <target>]   default: STATIC
#     [SOURCES <file>...]               default: the folder's own *.c, *.cpp and *.h (not subfolders)
#     [DEPENDS <component>...]          components its headers and users see too (public)
#     [PRIVATE_DEPENDS <component>...]  components used inside only
#     [LINK <library>...]               outside libraries, public (Qt5::Core, OpenSSL::Crypto ...)
#     [PRIVATE_LINK <library>...])      outside libraries, private
#
# PART_OF adds the folder's sources to a target declared elsewhere (common and ZolvaneObjects are
# two layers of the one shared library both programs link). The folder's tests/ and fuzz/
# subfolders belong to the component; they may also use testsupport. The layering check
# (scripts/check_layering.py, run as a test) reads the declarations from components.json in the
# build tree: every #include "..." must resolve inside the including file's component or one it
# declares, directly or through the public declarations (DEPENDS) of those, as CMake passes them on.

define_property(GLOBAL PROPERTY ZLV_COMPONENTS BRIEF_DOCS "declared components" FULL_DOCS "folders")

function(zlv_component folder)
  cmake_parse_arguments(C "SHARED;STATIC;OBJECT;INTERFACE;EXECUTABLE" "TARGET;PART_OF"
                        "SOURCES;DEPENDS;PRIVATE_DEPENDS;LINK;PRIVATE_LINK" ${ARGN})
  if(C_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zlv_component(${folder}): unknown arguments ${C_UNPARSED_ARGUMENTS}")
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/${folder})
  if(NOT C_TARGET)
    if(C_PART_OF)
      set(C_TARGET ${C_PART_OF})
    else()
      string(REPLACE "/" "_" C_TARGET "zlv_${folder}")
    endif()
  endif()
  if(NOT C_SOURCES AND NOT C_INTERFACE)
    file(GLOB C_SOURCES CONFIGURE_DEPENDS ${dir}/*.c ${dir}/*.cpp ${dir}/*.h)
  endif()

  # Targets of the components it uses; those are declared first (the top-level order).
  set(public_targets)
  set(private_targets)
  foreach(scope public private)
    if(scope STREQUAL "public")
      set(deps ${C_DEPENDS})
    else()
      set(deps ${C_PRIVATE_DEPENDS})
    endif()
    foreach(dep IN LISTS deps)
      get_property(dep_target GLOBAL PROPERTY ZLV_COMPONENT_${dep}_TARGET)
      if(NOT dep_target)
        message(FATAL_ERROR "zlv_component(${folder}): ${dep} is not declared (yet)")
      endif()
      if(NOT dep_target STREQUAL C_TARGET)
        list(APPEND ${scope}_targets ${dep_target})
      endif()
    endforeach()
  endforeach()

  if(C_PART_OF)
    target_sources(${C_PART_OF} PRIVATE ${C_SOURCES})
  elseif(C_EXECUTABLE)
    add_executable(${C_TARGET} ${C_SOURCES})
  elseif(C_INTERFACE)
    add_library(${C_TARGET} INTERFACE)
  else()
    set(kind STATIC)
    foreach(k SHARED OBJECT)
      if(C_${k})
        set(kind ${k})
      endif()
    endforeach()
    add_library(${C_TARGET} ${kind} ${C_SOURCES})
  endif()

  if(C_INTERFACE)
    target_include_directories(${C_TARGET} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${C_TARGET} INTERFACE ${public_targets} ${C_LINK})
  else()
    target_include_directories(${C_TARGET} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${C_TARGET} PUBLIC ${public_targets} ${C_LINK}
                          PRIVATE ${private_targets} ${C_PRIVATE_LINK})
  endif()

  set_property(GLOBAL APPEND PROPERTY ZLV_COMPONENTS ${folder})
  set_property(GLOBAL PROPERTY ZLV_COMPONENT_${folder}_DEPENDS "${C_DEPENDS}")
  set_property(GLOBAL PROPERTY ZLV_COMPONENT_${folder}_PRIVATE_DEPENDS "${C_PRIVATE_DEPENDS}")
  set_property(GLOBAL PROPERTY ZLV_COMPONENT_${folder}_TARGET "${C_TARGET}")
endfunction()

# Writes components.json into the build tree once every folder has declared itself.
function(zlv_write_component_index)
  get_property(components GLOBAL PROPERTY ZLV_COMPONENTS)
  set(entries)
  foreach(c IN LISTS components)
    get_property(deps GLOBAL PROPERTY ZLV_COMPONENT_${c}_DEPENDS)
    get_property(pdeps GLOBAL PROPERTY ZLV_COMPONENT_${c}_PRIVATE_DEPENDS)
    get_property(target GLOBAL PROPERTY ZLV_COMPONENT_${c}_TARGET)
    foreach(d IN LISTS deps pdeps)
      if(NOT d IN_LIST components)
        message(FATAL_ERROR "component ${c} declares ${d}, which is no component")
      endif()
    endforeach()
    string(REPLACE ";" "\", \"" deps_json "${deps}")
    string(REPLACE ";" "\", \"" pdeps_json "${pdeps}")
    if(deps)
      set(deps_json "\"${deps_json}\"")
    endif()
    if(pdeps)
      set(pdeps_json "\"${pdeps_json}\"")
    endif()
    list(APPEND entries "  {\"folder\": \"${c}\", \"target\": \"${target}\", \"depends\": [${deps_json}], \"private_depends\": [${pdeps_json}]}")
  endforeach()
  string(REPLACE ";" ",\n" body "${entries}")
  file(WRITE ${CMAKE_BINARY_DIR}/components.json "[\n${body}\n]\n")
endfunction()
