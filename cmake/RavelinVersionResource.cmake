# ravelin_add_version_resource(TARGET ORIGINAL_NAME DESCRIPTION [VERSION V])
# gives the program TARGET a version resource, as the game's executables
# carry theirs: the project's version, or V (four dot-separated numbers,
# "1.0.0.0") for a program with a version of its own, such as the stub or a
# test's newer updater.
function(ravelin_add_version_resource target original_name description)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ravelin_add_version_resource: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(version ${PROJECT_VERSION})
  if(DEFINED ARG_VERSION)
    if(NOT ARG_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
      message(FATAL_ERROR "ravelin_add_version_resource(${target}): VERSION \"${ARG_VERSION}\" "
                          "is not four dot-separated numbers")
    endif()
    set(version ${ARG_VERSION})
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND version_resource_compiler ${source} ${version} ${original_name} ${description}
    DEPENDS version_resource_compiler
    COMMENT "Writing the version resource of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
