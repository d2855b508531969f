# Build helpers shared by every component.

set(ZRV_WARNINGS -Wall -Wextra)
set(ZRV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Libraries that programs load by name at run time (libYSKA.so, libzrvimgr.so, the plug-ins, the
# deployment transport) are found in build/lib, as installed ones are found on the loader's path:
# every target's run path names it. Under the sanitizers the dlopen wrapper hides the caller from
# the loader, so run paths do not apply to loads by name there: a sanitizer test that has a
# program load a library by name sets LD_LIBRARY_PATH itself (which also lets it put a fake first).
set(CMAKE_BUILD_RPATH ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

# Warnings and, in the sanitizer build, the sanitizers, for every target of the project.
add_compile_options(${ZRV_WARNINGS})
if(ZRV_SANITIZE)
  add_compile_options(${ZRV_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# zrv_no_sanitize(target): for code loaded into a program this project does not build (for example
# a module of Debian's snmpd), which carries no sanitizer runtime.
function(zrv_no_sanitize target)
  if(ZRV_SANITIZE)
    get_target_property(opts ${target} COMPILE_OPTIONS)
    if(opts)
      list(REMOVE_ITEM opts ${ZRV_SANITIZER_FLAGS})
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${opts}")
    endif()
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# How ctest runs the GoogleTest programs (README, "Tests"). Every program runs whole once (entry
# whole:NAME, label whole): all its tests in one process, in a shuffled order and twice over. Each
# test also has an entry of its own that runs it alone. The test command runs both for the programs
# listed here and only the whole run for the others. A test alone costs one start of a sanitizer
# build's process (0.4-2.7 s, measured at load 25) besides the test itself; a whole run pays that
# once and runs each test twice. So the whole run is the faster where the tests are short beside
# their starts, and it stands in for their runs alone (arraytool_model_test's 83 tests: 98 s alone,
# 0.6 s whole); the programs listed here start servers and simulators in each test, so their
# whole run takes about twice their tests alone, and both run.
set(ZRV_GTEST_EACH_ALONE
  agent_common_walk_tests arraytool_access_services_sim_test arraytool_array_services_sim_test
  arraytool_aspects_sim_test arraytool_autoconfig_sim_test arraytool_contents_sim_test
  arraytool_controller_record_sim_test arraytool_creation_sim_test arraytool_dialog_sim_test
  arraytool_discovery_sim_test arraytool_drives_sim_test arraytool_faults_sim_test
  arraytool_html_sim_test arraytool_html_test arraytool_images_sim_test
  arraytool_info_services_sim_test arraytool_installed_program_test arraytool_load_sim_test
  arraytool_logical_drive_services_sim_test arraytool_page_coverage_sim_test
  arraytool_pages_sim_test arraytool_program_test arraytool_qtr_pages_sim_test
  arraytool_qtr_service_sim_test arraytool_redundancy_sim_test arraytool_replicator_sim_test
  arraytool_rules_sim_test arraytool_save_sim_test arraytool_semaphore_test
  arraytool_shared_storage_sim_test arraytool_storage_system_sim_test arraytool_svcdrive_sim_test
  arraytool_task_services_sim_test arraytool_web_side_test arraytool_wizard_pages_sim_test
  arraytool_wizard_task_pages_sim_test common_tests deploy_pkgfitter_test deploy_security_test
  deploy_tqz_test emulex_plugin_tests eventd_tests imgr_chain_tests qlogic_plugin_tests
  storage_system_tests vxa_plugin_tests webagent_test webagent_threshold_test
  webserver_server_test webserver_transport_test wexa_plugin_tests
  zmaarrayd_storage_agents_e2e_tests zmaarrayd_tests zmaarrayd_views_e2e_tests zmafcad_host_tests
  zmafcad_program_e2e_tests zmafcad_tests zmafcad_trap_e2e_tests zmaided_tests zmascsid_tests
  zmhp_sim_tests zrvci_tests zrvnic_tests zrvpeer_tests zrvsim_health_monitor_tests
  zrvsim_health_tests zrvsim_tests
)
# Programs that do not pass whole yet, each followed by the reason: their whole run is skipped and
# their tests run alone. Keep it short: mend the fixture and take the program off.
set(ZRV_GTEST_NOT_WHOLE
)
# Seconds a whole run may take before it is stopped (ctest allows a minute more): the views
# program's ten end-to-end runs took 1,522 s on two busy cores.
set(ZRV_WHOLE_TIMEOUT 2700)

# zrv_add_gtest(name SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest program whose tests CTest runs one by one (so `ctest -j` spreads them over the cores),
# and whole (entry whole:NAME, label whole).
# Test programs see ZRV_BIN_DIR / ZRV_LIB_DIR (where the built programs and libraries are) and
# ZRV_SOURCE_DIR as compile definitions.
function(zrv_add_gtest name)
  if(NOT ZRV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The files of one test program share most of their headers: compiled together (up to 16 at a
  # time) they are read once. Names at file scope must then differ between the program's files.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests ZRV_TEST ON
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test program carries the debug information of every library it links: compressed, the
  # programs take a third less room (the sanitizers' reports still name files and lines).
  target_link_options(${name} PRIVATE -Wl,--compress-debug-sections=zlib)
  target_compile_definitions(${name} PRIVATE
    ZRV_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    ZRV_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
    ZRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  # Each test alone: an entry per test, found when ctest starts. Where the program's whole run
  # stands in for them in the test command, their one label is replaced-by-whole, which the test
  # command leaves out (the program's own labels go on its whole run, so that `ctest -L LABEL` runs
  # what the test command runs); `ctest -R` still runs any of them alone.
  set(labels ${T_LABELS})
  list(FIND ZRV_GTEST_EACH_ALONE ${name} each_alone)
  list(FIND ZRV_GTEST_NOT_WHOLE ${name} not_whole)
  if(each_alone EQUAL -1 AND not_whole EQUAL -1)
    set(labels replaced-by-whole)
  endif()
  # A test alone may take 5 minutes, and a test of the programs that start a simulated server,
  # snmpd or the agents 15: on a loaded machine the views test of 8 arrays took over 5.
  if(each_alone EQUAL -1)
    set(props TIMEOUT 300)
  else()
    set(props TIMEOUT 900)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
    PROPERTIES ${props})
  # The labels go on the entries from a file that ctest reads after it has found them: given through
  # PROPERTIES above, a list of labels reaches set_tests_properties as separate words, and only the
  # first one stays a label.
  if(labels)
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${labels}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
  # The whole run: every test in one process, shuffled and twice over (scripts/run_whole.sh). A
  # program that cannot run whole yet is a skipped entry that names the reason.
  set(reason "")
  if(NOT not_whole EQUAL -1)
    math(EXPR at "${not_whole} + 1")
    list(GET ZRV_GTEST_NOT_WHOLE ${at} reason)
  endif()
  add_test(NAME whole:${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/run_whole.sh $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/whole
            ${ZRV_WHOLE_TIMEOUT} "${reason}")
  math(EXPR whole_timeout "${ZRV_WHOLE_TIMEOUT} + 60")
  set_tests_properties(whole:${name} PROPERTIES LABELS "whole;${T_LABELS}" TIMEOUT ${whole_timeout}
    SKIP_RETURN_CODE 77)
endfunction()

# zrv_target_kind(t out): sets out to "test" for a test (a GoogleTest program of zrv_add_gtest, a
# target that links GoogleTest, or one defined in a tests/ or testing/ directory), to "program" for
# a target that `all` builds and that is none of the tests and benchmarks (a program, library,
# plug-in or installation tree), and to "" for the rest.
function(zrv_target_kind t out)
  set(kind "")
  get_target_property(type ${t} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(test ${t} ZRV_TEST)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(test OR "${libs}" MATCHES "GTest::" OR source_dir MATCHES "/(tests|testing)$")
      set(kind test)
    elseif(NOT excluded AND NOT t STREQUAL "zrv_programs" AND NOT source_dir MATCHES "/bench(/|$)")
      set(kind program)
    endif()
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# zrv_sort_targets(dir): once every directory is added, sorts the targets of `dir` and below into
# tests and the rest.
#  - Tests compile without optimisation: the sanitizers' instrumentation of optimised code is most
#    of a test file's compile time, and a test's own code is never what is measured.
#  - Every other target that `all` builds joins `zrv_programs`: the programs, libraries, plug-ins
#    and installation trees, without the tests and the benchmarks (what the demo needs; each
#    benchmark builds what it needs itself).
# A target defined after this call (by a deferred call) would miss zrv_programs:
# zrv_check_programs, deferred to the end of the configuration, stops it.
function(zrv_sort_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    zrv_target_kind(${t} kind)
    if(kind STREQUAL "test")
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "UTILITY")
        set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -O0)
      endif()
    elseif(kind STREQUAL "program")
      add_dependencies(zrv_programs ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zrv_sort_targets(${sub})
  endforeach()
endfunction()

# zrv_check_programs(dir): stops the configuration when a target of `dir` or below that belongs to
# zrv_programs is not one of its dependencies, so the demo's build can never leave a program or an
# installation tree out silently.
function(zrv_check_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(deps TARGET zrv_programs PROPERTY MANUALLY_ADDED_DEPENDENCIES)
  foreach(t IN LISTS targets)
    zrv_target_kind(${t} kind)
    if(kind STREQUAL "program" AND NOT t IN_LIST deps)
      message(FATAL_ERROR "target ${t} (${dir}) is not built by zrv_programs, the demo's build: it was "
                          "defined after zrv_sort_targets(); define it while its directory is read")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zrv_check_programs(${sub})
  endforeach()
endfunction()

# Walks the configured directories from dir: appends to named the sources every target names, to
# folders each directory's folder with its plain subfolders, and to lists the CMakeLists.txt of
# subfolders no configured directory has read yet.
function(zrv_collect_sources dir named_out folders_out lists_out)
  set(named ${${named_out}})
  set(folders ${${folders_out}} ${dir})
  set(lists ${${lists_out}})
  list(REMOVE_ITEM lists ${dir}/CMakeLists.txt)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    foreach(s IN LISTS sources)
      if(NOT s MATCHES "^\\$<")
        get_filename_component(s ${s} ABSOLUTE BASE_DIR ${source_dir})
        list(APPEND named ${s})
      endif()
    endforeach()
  endforeach()
  file(GLOB plain LIST_DIRECTORIES true ${dir}/*)
  foreach(p IN LISTS plain)
    if(IS_DIRECTORY ${p} AND NOT EXISTS ${p}/CMakeLists.txt)
      list(APPEND folders ${p})
    elseif(IS_DIRECTORY ${p})
      list(APPEND lists ${p}/CMakeLists.txt)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zrv_collect_sources(${sub} named folders lists)
  endforeach()
  set(${named_out} ${named} PARENT_SCOPE)
  set(${folders_out} ${folders} PARENT_SCOPE)
  set(${lists_out} ${lists} PARENT_SCOPE)
endfunction()

# Source files are named one by one in each directory's CMakeLists.txt. So that a new file is not
# left out unnoticed, the configuration stops on a C or C++ source in the folder of a configured
# directory (or in a plain subfolder of it, one without a CMakeLists.txt) that no target names, and
# on a subfolder's CMakeLists.txt that no directory adds. The fuzz targets count only in the fuzz
# build. Called when the tests are configured too, as some lists are read only then.
function(zrv_check_sources_named dir)
  set(named "")
  set(folders "")
  set(lists "")
  zrv_collect_sources(${dir} named folders lists)
  set(unnamed "")
  foreach(f IN LISTS folders)
    if(NOT ZRV_FUZZ AND f MATCHES "^${CMAKE_SOURCE_DIR}/fuzz(/|$)")
      continue()
    endif()
    file(GLOB files ${f}/*.c ${f}/*.cpp)
    foreach(file IN LISTS files)
      if(NOT file IN_LIST named)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
        list(APPEND unnamed ${rel})
      endif()
    endforeach()
  endforeach()
  foreach(l IN LISTS lists)
    # A list that a directory higher up added (arraytool/ adds model/commands/) was read after all.
    get_filename_component(ldir ${l} DIRECTORY)
    if(ldir IN_LIST folders)
      continue()
    endif()
    if(ZRV_FUZZ OR NOT l MATCHES "^${CMAKE_SOURCE_DIR}/fuzz/")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${l})
      list(APPEND unnamed ${rel})
    endif()
  endforeach()
  if(unnamed)
    list(JOIN unnamed "\n  " text)
    message(FATAL_ERROR "source files that no target names and lists that no directory adds (name each in its parent's CMakeLists.txt):\n  ${text}")
  endif()
endfunction()
