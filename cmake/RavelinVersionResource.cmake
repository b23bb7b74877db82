# ravelin_add_version_resource(TARGET ORIGINAL_NAME DESCRIPTION) gives the
# program TARGET a version resource carrying the project's version, as the
# game's executables carry theirs.
function(ravelin_add_version_resource target original_name description)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND version_resource_compiler ${source} ${PROJECT_VERSION} ${original_name}
            ${description}
    DEPENDS version_resource_compiler
    COMMENT "Writing the version resource of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
