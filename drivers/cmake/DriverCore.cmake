# zrv_driver_core(NAME <target> OUTPUT <file.o> EXPORTS <pattern>... SOURCES ...)
# Builds freestanding C11 sources (no libc, no builtins, no stack protector) and links them with
# `ld -r` into one relocatable object <lib dir>/<file.o>, in which only the symbols matching
# EXPORTS (wildcards) stay global: two cores linked into one host never clash. That object, the
# one a kernel build takes, never carries the sanitizers.
# Also defines the static library <target> for linking the core into a user-space host (zrvsim,
# the tests), with the property ZRV_CORE_OBJECT naming the kernel object's path, and the object
# library <target>_objects with every symbol, for tests of the core's inner parts. In the
# sanitizer build both are compiled from the same sources with ASan and UBSan, so an overrun or
# undefined operation in a core fails the host that runs it; the kernel object stays as it is.
function(zrv_driver_core)
  cmake_parse_arguments(C "" "NAME;OUTPUT" "SOURCES;EXPORTS" ${ARGN})
  set(keep)
  foreach(pattern IN LISTS C_EXPORTS)
    list(APPEND keep --keep-global-symbol=${pattern})
  endforeach()
  set(flags -ffreestanding -fno-builtin -fno-stack-protector -fno-asynchronous-unwind-tables
            -fno-exceptions -Werror=implicit-function-declaration)

  # One object library of the sources with the flags of a core; sanitized unless told not to.
  function(zrv_core_objects objlib sanitized)
    add_library(${objlib} OBJECT ${C_SOURCES})
    set_target_properties(${objlib} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                                               C_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
    if(NOT sanitized)
      zrv_no_sanitize(${objlib})
    endif()
    # The cores share the freestanding headers of common/ (byte_order.h) with the programs.
    target_include_directories(${objlib} PUBLIC ${CMAKE_SOURCE_DIR}/common)
    target_compile_options(${objlib} PRIVATE ${flags})
  endfunction()

  # `ld -r` of an object library's objects into <out>, exporting EXPORTS only.
  function(zrv_core_link objlib out)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
      COMMAND ${CMAKE_LINKER} -r -o ${out} $<TARGET_OBJECTS:${objlib}>
      COMMAND ${CMAKE_OBJCOPY} -w ${keep} ${out}
      DEPENDS ${objlib} $<TARGET_OBJECTS:${objlib}>
      COMMAND_EXPAND_LISTS
      COMMENT "Linking relocatable ${out}")
    set_source_files_properties(${out} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  endfunction()

  set(out ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${C_OUTPUT})
  if(ZRV_SANITIZE)
    zrv_core_objects(${C_NAME}_kernel_objects OFF)
    zrv_core_link(${C_NAME}_kernel_objects ${out})
    add_custom_target(${C_NAME}_kernel ALL DEPENDS ${out})
    zrv_core_objects(${C_NAME}_objects ON)
    string(REGEX REPLACE "\\.o$" "" stem ${C_OUTPUT})
    set(hosted ${CMAKE_CURRENT_BINARY_DIR}/${stem}-hosted.o)
    zrv_core_link(${C_NAME}_objects ${hosted})
  else()
    zrv_core_objects(${C_NAME}_objects OFF)
    zrv_core_link(${C_NAME}_objects ${out})
    set(hosted ${out})
  endif()
  add_library(${C_NAME} STATIC ${hosted})
  set_target_properties(${C_NAME} PROPERTIES LINKER_LANGUAGE C ZRV_CORE_OBJECT ${out})
  if(ZRV_SANITIZE)
    add_dependencies(${C_NAME} ${C_NAME}_kernel)
  endif()
  target_include_directories(${C_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/common)
endfunction()
