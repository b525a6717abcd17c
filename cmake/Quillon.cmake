# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
find_package(EXPAT REQUIRED)
find_path(PTH_INCLUDE_DIR pth.h REQUIRED)
find_library(PTH_LIBRARY pth REQUIRED)
add_library(quillon_pth INTERFACE)
target_include_directories(quillon_pth INTERFACE ${PTH_INCLUDE_DIR})
target_link_libraries(quillon_pth INTERFACE ${PTH_LIBRARY})

set(QUILLON_TESTDB_DIR ${CMAKE_BINARY_DIR}/testdb)
# A second private server for the tests that hold back every COMMIT of their
# server (BACKUP STAGE BLOCK_COMMIT): they take turns on it, and every other
# test runs beside them on the first.
set(QUILLON_TESTDB_COMMITS_DIR ${CMAKE_BINARY_DIR}/testdb-commits)

# quillon_tests_hold_commits(TEST...): the DB tests named run on that second
# server, one at a time.
function(quillon_tests_hold_commits)
  set_tests_properties(${ARGN} PROPERTIES
    ENVIRONMENT_MODIFICATION "QUILLON_TESTDB_DIR=set:${QUILLON_TESTDB_COMMITS_DIR}"
    FIXTURES_REQUIRED testdb_commits RESOURCE_LOCK testdb_commits)
endfunction()

# quillon_add_gtest(NAME SOURCES src... [LIBS lib...] [DB] [OWN_NETWORK] [SHARDS n] [COST seconds...]
#                   [WHOLE_TREE] [ENV VAR=VALUE...] [LABELS l...])
# One GoogleTest executable registered as one CTest test named NAME.  DB makes it
# need the private MariaDB fixture (QUILLON_TESTDB_DIR points at its folder).
# WHOLE_TREE: it lays out and starts whole install trees.  Both take a slot of
# their kind (the resources of quillon_test_slots below).  It runs
# in a temporary folder of its own that holds TMPDIR, XDG_RUNTIME_DIR and
# QUILLON_SCM_DIR, removed when it ends; with OWN_NETWORK in a network namespace of
# its own too, where root may make one (tools/in-own-network.sh).  COST is about the
# seconds it takes: ctest starts the costliest tests first, also in a build that has
# no times of an earlier run, so a long one does not start last.  With SHARDS, one
# COST for every shard, or one for each (their cases are those GoogleTest deals
# to that index: every n-th case of the program, from the shard's index on).
function(quillon_add_gtest name)
  cmake_parse_arguments(T "DB;OWN_NETWORK;WHOLE_TREE" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;LABELS;COST" ${ARGN})
  list(LENGTH T_COST costs)
  if(costs GREATER 1 AND NOT costs EQUAL T_SHARDS)
    message(FATAL_ERROR "${name}: ${costs} costs for ${T_SHARDS} shards")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillon_testsupport GTest::gtest_main GTest::gmock)
  set(network)
  if(T_OWN_NETWORK)
    set(network ${CMAKE_SOURCE_DIR}/tools/in-own-network.sh)
  endif()
  # JABBERD_WAIT_RULE: a core (in process or a didazura the test starts) ends
  # with abort() when a thread waits while it holds a pooled connection.
  set(env "QUILLON_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QUILLON_BINARY_DIR=${CMAKE_BINARY_DIR}"
      "JABBERD_WAIT_RULE=abort" ${T_ENV})
  if(T_DB)
    list(APPEND env "QUILLON_TESTDB_DIR=${QUILLON_TESTDB_DIR}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # SHARDS n: the cases are dealt out to n tests that run side by side, NAME_1of<n>
  # to NAME_<n>of<n> (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX).
  set(tests ${name})
  if(T_SHARDS AND T_SHARDS GREATER 1)
    set(tests)
    foreach(i RANGE 1 ${T_SHARDS})
      list(APPEND tests ${name}_${i}of${T_SHARDS})
    endforeach()
  endif()
  set(index 0)
  foreach(test ${tests})
    add_test(NAME ${test} COMMAND ${network} ${CMAKE_SOURCE_DIR}/tools/in-test-folder.sh $<TARGET_FILE:${name}>
      --gtest_brief=1)
    set(test_env ${env})
    if(T_SHARDS AND T_SHARDS GREATER 1)
      list(APPEND test_env "GTEST_TOTAL_SHARDS=${T_SHARDS}" "GTEST_SHARD_INDEX=${index}")
    endif()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${test_env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if(T_DB)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED testdb RESOURCE_GROUPS databases:1)
    elseif(T_WHOLE_TREE)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS trees:1 FIXTURES_REQUIRED whole_trees)
    endif()
    if(costs EQUAL 1)
      set_tests_properties(${test} PROPERTIES COST ${T_COST})
    elseif(costs GREATER 1)
      list(GET T_COST ${index} cost)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# quillon_test_slots(): how many whole-tree tests, and how many database tests,
# ctest runs side by side, as a resource file that every ctest of this build
# reads: half the processors each.  A whole tree's start is mostly new
# processes and the memory they touch, which this machine's processors make
# largely one after another: past half of them, more trees at once take as
# long and starve the rest.  The database tests have a slot count of their
# own because ctest starts the tests of a fixture first: without one they
# would take every slot while the whole-tree tests, the longest, wait.
function(quillon_test_slots)
  # The processors this build may use, as ./test.sh counts them for ctest -j.
  execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT processors MATCHES "^[1-9][0-9]?[0-9]?[0-9]?$")
    cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  math(EXPR half "(${processors} + 1) / 2")
  set(file ${CMAKE_BINARY_DIR}/test-slots.json)
  file(WRITE ${file} "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{
  \"trees\": [{\"id\": \"0\", \"slots\": ${half}}],
  \"databases\": [{\"id\": \"0\", \"slots\": ${half}}]}]}\n")
  set(CTEST_RESOURCE_SPEC_FILE ${file} PARENT_SCOPE)
  # ctest orders the tests of a fixture that has a cleanup before every other
  # test, whatever their cost (the cleanup depends on them): a whole-tree test
  # that ended gave its turn to the next short database test or benchmark,
  # not to the next whole tree.  The whole-tree tests belong to a fixture too,
  # whose cleanup has nothing to do, so that they take their turns by cost
  # with the database tests.
  add_test(NAME whole_trees_done COMMAND ${CMAKE_COMMAND} -E true)
  set_tests_properties(whole_trees_done PROPERTIES FIXTURES_CLEANUP whole_trees)
endfunction()

# quillon_quick_start(TARGET...): programs that scripts start many times a run
# (a service's state asked at every tenth of a second of a wait) carry the C++
# runtime in themselves: a start then maps and relocates no shared C++ library.
# Not under the sanitizers (also in the fuzzing build), whose runtime replaces
# the C++ allocation functions.
function(quillon_quick_start)
  if(NOT QUILLON_SANITIZE AND NOT QUILLON_FUZZ)
    foreach(target ${ARGN})
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endforeach()
  endif()
endfunction()
