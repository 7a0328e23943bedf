# The Windows build under wine. `wine-run`, in the build folder, runs a
# Windows program of this build in a wine prefix of the build's own, and
# every test of the build is started through it.
set(FITSFLOAT_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
add_executable(wine_exit_code tests/e2e/wine_exit_code.cc)
set(FITSFLOAT_WINE_EXIT_CODE ${CMAKE_BINARY_DIR}/wine_exit_code${CMAKE_EXECUTABLE_SUFFIX})
configure_file(cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY USE_SOURCE_PERMISSIONS)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# The end-to-end tests of a POSIX build of this tree, run against the Windows
# programs: the same cases on both systems. `make test` names the POSIX
# build.
set(FITSFLOAT_POSIX_BUILD "" CACHE PATH
    "A POSIX build of this tree whose end-to-end tests a Windows build runs under wine")
if(GTest_FOUND AND FITSFLOAT_POSIX_BUILD)
  set(FITSFLOAT_WINE_PROGRAM "FITSFLOAT_PROGRAM=${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:fitsfloat>")
  set(FITSFLOAT_WINE_BATCH_PROGRAM
      "FITSFLOAT_BATCH_PROGRAM=${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:fitsfloat-batch>")
  add_test(NAME e2e_under_wine
           COMMAND ${FITSFLOAT_POSIX_BUILD}/e2e_tests --gtest_filter=ProgramTest.*)
  add_test(NAME console_under_wine COMMAND ${FITSFLOAT_POSIX_BUILD}/wine_console_tests)
  set_tests_properties(e2e_under_wine console_under_wine PROPERTIES
    ENVIRONMENT "${FITSFLOAT_WINE_PROGRAM}")
  # The longest by far, mostly waiting on the screen: started first, so that
  # the others run beside it rather than after it.
  set_tests_properties(console_under_wine PROPERTIES COST 1000)
  # Tile-compressed images, decompressed by the Windows program's own cfitsio
  # in its child process: every case of the table converted as cfitsio reads
  # it and as the POSIX program converts it, byte for byte; and damaged ones,
  # fewer than on Linux (each run under wine starts two processes), from the
  # same seeds.
  add_test(NAME compressed_under_wine
           COMMAND ${FITSFLOAT_POSIX_BUILD}/e2e_tests --gtest_filter=CompressedImages.*)
  set_tests_properties(compressed_under_wine PROPERTIES ENVIRONMENT "${FITSFLOAT_WINE_PROGRAM}")
  add_test(NAME compressed_mutants_under_wine
           COMMAND ${FITSFLOAT_POSIX_BUILD}/e2e_tests --gtest_filter=CompressedMutants/*)
  set_tests_properties(compressed_mutants_under_wine PROPERTIES ENVIRONMENT
    "${FITSFLOAT_WINE_PROGRAM};FITSFLOAT_MUTATIONS=8")
  # The program for many files against the Windows fitsfloat, both under wine,
  # killed then started again, and two batches at once over one list.
  add_test(NAME batch_under_wine
           COMMAND ${FITSFLOAT_POSIX_BUILD}/e2e_tests --gtest_filter=BatchProgram.*:BatchListProgram.*:BatchResume.*:BatchOnSharedFiles.*)
  set_tests_properties(batch_under_wine PROPERTIES ENVIRONMENT
    "${FITSFLOAT_WINE_PROGRAM};${FITSFLOAT_WINE_BATCH_PROGRAM}")
endif()
