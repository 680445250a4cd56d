# Build helpers shared by every folder.

# vlt_component(<name> <dir>): adds the folder when it exists and is selected by VLT_COMPONENTS.
function(vlt_component name dir)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    return()
  endif()
  if(NOT VLT_COMPONENTS STREQUAL "all" AND NOT name IN_LIST VLT_COMPONENTS AND NOT name STREQUAL "testsupport")
    return()
  endif()
  add_subdirectory(${dir})
endfunction()

# vlt_test(<name> SOURCES ... LIBS ... [SERIAL]): a GoogleTest program; each test runs in its own
# process with a fresh VELTRANE_HOME (see platform/testsupport).
# NOTHING_LEFT: the test fails when a process of its home (an agent, a surrogate it started)
# still runs a while after the test program ended.
function(vlt_test name)
  cmake_parse_arguments(T "SERIAL;NOTHING_LEFT" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT VLT_TESTS)
    # Defined (other folders may add to it) but neither built by default nor registered.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} vlt_test_main GTest::gtest GTest::gmock)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vlt_test_main GTest::gtest GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "VLT_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(T_NOTHING_LEFT)
    # A property of its own: a second ENVIRONMENT entry would split the list handed on below.
    list(APPEND props ENVIRONMENT_MODIFICATION "VLT_NOTHING_LEFT=set:1")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# vlt_export_test(<library>): the built shared library exports its COM entry points and nothing
# else (ctest: Exports.<library>); one program checks every library so declared.
function(vlt_export_test lib)
  if(NOT VLT_TESTS)
    return()
  endif()
  add_test(NAME Exports.${lib} COMMAND vlt_exports_tests)
  set_tests_properties(Exports.${lib} PROPERTIES TIMEOUT 60
    ENVIRONMENT "VLT_BUILD_DIR=${CMAKE_BINARY_DIR};VLT_EXPORTS_LIBRARY=$<TARGET_FILE:${lib}>")
endfunction()

# vlt_fuzz(<name> SOURCES ... LIBS ... [SEEDS dir]): a fuzz target defining LLVMFuzzerTestOneInput.
# The driver replays the seeds and a bounded, deterministic stream of mutations as one test.
function(vlt_fuzz name)
  cmake_parse_arguments(F "" "SEEDS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT VLT_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} vlt_fuzz_main)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} vlt_fuzz_main)
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  set(seeds "")
  if(F_SEEDS)
    if(IS_ABSOLUTE ${F_SEEDS})
      set(seeds ${F_SEEDS})
    else()
      set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name} --runs=${F_RUNS} ${seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# vlt_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program (not run by the tests).
function(vlt_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vlt_idl(<target> <file.vidl>...): generates C++ interface headers and type information from
# interface description files; the target gets the generated folder on its include path and the
# generated type-information source compiled in.
function(vlt_idl target)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/idl)
  foreach(idl ${ARGN})
    get_filename_component(base ${idl} NAME_WE)
    get_filename_component(abs ${idl} ABSOLUTE)
    set(hdr ${outdir}/${base}.h)
    set(src ${outdir}/${base}_i.cpp)
    # The depfile names the imported interface files too, so a change to one regenerates this.
    add_custom_command(
      OUTPUT ${hdr} ${src}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/idlgen/idlgen.py ${abs} --header ${hdr} --source ${src}
              --depfile ${outdir}/${base}.d
      DEPENDS ${abs} ${CMAKE_SOURCE_DIR}/tools/idlgen/idlgen.py
      DEPFILE ${outdir}/${base}.d
      COMMENT "Generating interfaces from ${base}.vidl")
    target_sources(${target} PRIVATE ${src} ${hdr})
  endforeach()
  target_include_directories(${target} PUBLIC ${outdir})
endfunction()

# vlt_install_data(<source folder> <folder in the install tree>): copies data files kept in the
# repository into <build>/install, the tree that vltregister copies into VELTRANE_HOME/install
# beside the built libraries and programs. Every copy hangs off the target vlt_install_tree.
if(NOT TARGET vlt_install_tree)
  add_custom_target(vlt_install_tree ALL)
endif()
function(vlt_install_data src dest)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${src} ${src}/*)
  set(outs "")
  foreach(f ${files})
    set(out ${CMAKE_BINARY_DIR}/install/${dest}/${f})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${src}/${f} ${out} DEPENDS ${src}/${f})
    list(APPEND outs ${out})
  endforeach()
  # Named by the source folder: several folders may fill one folder of the tree.
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(MAKE_C_IDENTIFIER "install_${rel}" tgt)
  add_custom_target(vlt_${tgt} DEPENDS ${outs})
  add_dependencies(vlt_install_tree vlt_${tgt})
endfunction()

# vlt_local_server(<program target>): a program that registers its own classes as a local server
# ("-RegServer"). The list goes to <build>/localservers.txt, which vltregister --install reads.
function(vlt_local_server target)
  set_property(GLOBAL APPEND PROPERTY VLT_LOCAL_SERVERS ${target})
endfunction()

# vlt_e2e(<name> <script.js> [PARALLEL] [TIMEOUT s] [ENV k=v ...]): a browser test, run by node against Debian's
# Chromium through playwright-core (platform/testsupport/e2e/harness.js). Without node, Chromium or
# playwright-core the test is still registered, and fails: a browser test never skips.
find_program(VLT_NODE node)
find_program(VLT_CHROMIUM NAMES chromium chromium-browser)
function(vlt_e2e name script)
  cmake_parse_arguments(E "PARALLEL" "TIMEOUT" "ENV" ${ARGN})
  if(NOT VLT_TESTS)
    return()
  endif()
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 180)
  endif()
  get_filename_component(abs ${script} ABSOLUTE)
  if(NOT VLT_NODE)
    set(VLT_NODE node)
  endif()
  add_test(NAME ${name} COMMAND ${VLT_NODE} ${abs})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${E_TIMEOUT} LABELS e2e ENVIRONMENT
    "VLT_BUILD_DIR=${CMAKE_BINARY_DIR};VLT_CHROMIUM=${VLT_CHROMIUM};NODE_PATH=${PROJECT_SOURCE_DIR}/node_modules:${PROJECT_SOURCE_DIR}/platform/testsupport/e2e;${E_ENV}")
  # One browser test at a time (the unit tests still run beside it): each starts a main program,
  # an agent and a Chromium, and several at once starve one another's clicks and hand-overs.
  # PARALLEL names a short test whose waits are all on conditions: it runs beside the others.
  if(NOT E_PARALLEL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK vlt_browser)
  endif()
endfunction()

# vlt_plugin_library(<name> FOLDERS ... IDL <vidl> [INCLUDES ...] [LIBS ...] [DEPENDS ...]): a plug-in
# whose code, one folder a job, builds once into the object library <name>Code that its tests link
# too, and the shared library <name> of entry/module.cpp over it. Nothing but the exported entry
# points leaves the library: its interface names are often other libraries' names too.
function(vlt_plugin_library name)
  cmake_parse_arguments(P "" "IDL" "FOLDERS;INCLUDES;LIBS;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(sources)
  foreach(folder ${P_FOLDERS})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${dir}/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  list(REMOVE_ITEM sources ${dir}/entry/module.cpp)
  add_library(${name}Code OBJECT ${sources})
  set_target_properties(${name}Code PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  vlt_idl(${name}Code ${P_IDL})
  target_include_directories(${name}Code PUBLIC ${P_INCLUDES}
    $<TARGET_PROPERTY:VeltraneCoreCode,INTERFACE_INCLUDE_DIRECTORIES> ${CMAKE_BINARY_DIR}/server/idl)
  target_link_libraries(${name}Code PUBLIC vltbasedata vltbase vltbaseitf vltado ${P_LIBS} vltplatform)
  add_dependencies(${name}Code VeltraneCoreCode VeltraneServerCode ${P_DEPENDS})
  add_library(${name} SHARED ${dir}/entry/module.cpp)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${name}Code)
  vlt_export_test(${name})
endfunction()
