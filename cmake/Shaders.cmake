# orv_add_shader_module(OUTPUT <path under shaders/> SOURCE <glsl> ENTRIES <stage>:<entry> ...
#                       [DESTINATION <data dir>])
# Compiles each entry point of one GLSL source on its own (the source sees
# ORV_STAGE_<STAGE> and ORV_ENTRY_<entry> defined), links the parts into one SPIR-V module,
# renames the members GLSL cannot spell ("input_" -> "input", "output_" -> "output"),
# validates it and writes it to <data dir>/shaders/<OUTPUT>. A change to the source or to any
# file it includes rebuilds the module.
set(ORV_SHADER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BuildShaderModule.cmake)

function(orv_add_shader_module)
  cmake_parse_arguments(ARG "" "OUTPUT;SOURCE;DESTINATION" "ENTRIES" ${ARGN})
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${ORV_DATA_DIR})
  endif()
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  set(output ${ARG_DESTINATION}/shaders/${ARG_OUTPUT})
  string(MD5 key ${output})
  # Written by the build step: the source and every file it includes.
  set(depfile ${CMAKE_CURRENT_BINARY_DIR}/spv/${key}.d)
  string(REPLACE ";" "," entries "${ARG_ENTRIES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${source} -DOUTPUT=${output} -DENTRIES=${entries} -DDEPFILE=${depfile}
      -DINCLUDE_DIR=${CMAKE_SOURCE_DIR}/shaders/include
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/spv
      -DGLSLANG=${GLSLANG_VALIDATOR} -DSPIRV_LINK=${SPIRV_LINK} -DSPIRV_VAL=${SPIRV_VAL}
      -DSPIRV_DIS=${SPIRV_DIS} -DSPIRV_AS=${SPIRV_AS}
      -P ${ORV_SHADER_SCRIPT}
    DEPENDS ${source} ${ORV_SHADER_SCRIPT}
    DEPFILE ${depfile}
    COMMENT "Shader module shaders/${ARG_OUTPUT}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY ORV_SHADER_OUTPUTS ${output})
endfunction()
