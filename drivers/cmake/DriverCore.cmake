# zrv_driver_core(NAME <target> OUTPUT <file.o> EXPORTS <pattern>... SOURCES ...)
# Builds freestanding C11 sources (no libc, no builtins, no sanitizers, no stack protector) and
# links them with `ld -r` into one relocatable object <lib dir>/<file.o>, in which only the
# symbols matching EXPORTS (wildcards) stay global: two cores linked into one host never clash.
# Also defines the static library <target> holding that object, for linking the core into a
# user-space host, with the property ZRV_CORE_OBJECT naming the object's path; the object
# library <target>_objects has every symbol, for tests of the core's inner parts.
function(zrv_driver_core)
  cmake_parse_arguments(C "" "NAME;OUTPUT" "SOURCES;EXPORTS" ${ARGN})
  set(keep)
  foreach(pattern IN LISTS C_EXPORTS)
    list(APPEND keep --keep-global-symbol=${pattern})
  endforeach()
  set(objlib ${C_NAME}_objects)
  add_library(${objlib} OBJECT ${C_SOURCES})
  set_target_properties(${objlib} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                             POSITION_INDEPENDENT_CODE ON)
  zrv_no_sanitize(${objlib})
  # The cores share the freestanding headers of common/ (byte_order.h) with the programs.
  target_include_directories(${objlib} PUBLIC ${CMAKE_SOURCE_DIR}/common)
  target_compile_options(${objlib} PRIVATE -ffreestanding -fno-builtin -fno-stack-protector
                         -fno-asynchronous-unwind-tables -fno-exceptions -Werror=implicit-function-declaration)
  set(out ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${C_OUTPUT})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_LINKER} -r -o ${out} $<TARGET_OBJECTS:${objlib}>
    COMMAND ${CMAKE_OBJCOPY} -w ${keep} ${out}
    DEPENDS ${objlib} $<TARGET_OBJECTS:${objlib}>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking relocatable ${C_OUTPUT}")
  set_source_files_properties(${out} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_library(${C_NAME} STATIC ${out})
  set_target_properties(${C_NAME} PROPERTIES LINKER_LANGUAGE C ZRV_CORE_OBJECT ${out})
  target_include_directories(${C_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/common)
endfunction()
