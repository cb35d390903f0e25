#What every build of taly shares(the program, the fuzz targets, the benchmark) : the version
#and the sources, listed by hand and relative to the repository root.A new file is added
#here on purpose; nothing is picked up by globbing.

#The one version of the program.The banner, --version, the resume markers, the header of
#TALY.LOG and the package all take it from the header that taly_configure_version writes.
set(TALY_VERSION 1.029)

#The core library : everything but the entry point and the tests.
set(TALY_CORE_SOURCES
    src/app/command_line.cpp
    src/app/dry_run_report.cpp
    src/app/long_options.cpp
    src/app/run.cpp
    src/areas/area_file.cpp
    src/areas/area_text.cpp
    src/console/console.cpp
    src/downloads/count_download.cpp
    src/downloads/download_batch.cpp
    src/downloads/download_event.cpp
    src/downloads/journal.cpp
    src/downloads/log_lines.cpp
    src/downloads/log_scan.cpp
    src/downloads/pending_downloads.cpp
    src/downloads/pending_file.cpp
    src/filelist/all_areas.cpp
    src/filelist/list_chunk.cpp
    src/filelist/list_line.cpp
    src/filelist/list_rewrite.cpp
    src/filelist/process_list.cpp
    src/filelist/space_alarm.cpp
    src/hints/hints.cpp
    src/examine/area_selection.cpp
    src/examine/check_areas.cpp
    src/examine/check_logs.cpp
    src/examine/check_report.cpp
    src/examine/check_setup.cpp
    src/examine/list_counters.cpp
    src/examine/pending_check.cpp
    src/examine/top_downloads.cpp
    src/os/background_sync.cpp
    src/os/clock.cpp
    src/os/dry_run.cpp
    src/os/fatal.cpp
    src/os/fault.cpp
    src/os/file_diff.cpp
    src/os/file_io.cpp
    src/os/last_match.cpp
    src/os/lease.cpp
    src/os/path_probe.cpp
    src/os/temporary_files.cpp
    src/os/text_file.cpp
    src/run/activity_log.cpp
    src/run/warnings.cpp
    src/util/dates.cpp
    src/util/escaped_text.cpp
    src/util/paths.cpp
    src/util/picture.cpp
    src/util/short_string.cpp
    src/util/text.cpp)

#The unit tests beside the code and the whole - program tests.
set(TALY_TEST_SOURCES
    src/app/command_line_test.cpp
    src/app/long_options_test.cpp
    src/areas/area_file_test.cpp
    src/areas/area_text_test.cpp
    src/downloads/count_download_test.cpp
    src/downloads/journal_test.cpp
    src/downloads/log_lines_test.cpp
    src/downloads/pending_file_test.cpp
    src/filelist/list_line_test.cpp
    src/filelist/list_rewrite_test.cpp
    src/examine/list_counters_test.cpp
    src/os/background_sync_test.cpp
    src/os/clock_test.cpp
    src/os/dry_run_test.cpp
    src/os/fault_test.cpp
    src/os/file_diff_test.cpp
    src/os/file_io_test.cpp
    src/os/last_match_test.cpp
    src/os/lease_test.cpp
    src/os/path_probe_test.cpp
    src/os/temporary_files_test.cpp
    src/os/text_file_test.cpp
    src/run/activity_log_test.cpp
    src/util/dates_test.cpp
    src/util/escaped_text_test.cpp
    src/util/paths_test.cpp
    src/util/picture_test.cpp
    src/util/text_test.cpp
    tests/area_log_e2e_test.cpp
    tests/changed_list_test.cpp
    tests/check_e2e_test.cpp
    tests/chunked_pass_test.cpp
    tests/command_line_e2e_test.cpp
    tests/concurrency_test.cpp
    tests/crash_test.cpp
    tests/demo_test.cpp
    tests/downloads_batch_test.cpp
    tests/downloads_e2e_test.cpp
    tests/dry_run_e2e_test.cpp
    tests/downloads_faults_test.cpp
    tests/drive_escape_test.cpp
    tests/exactly_once_test.cpp
    tests/fault_sweep_test.cpp
    tests/hints_e2e_test.cpp
    tests/hostile_files_test.cpp
    tests/kill_test.cpp
    tests/lease_e2e_test.cpp
    tests/list_names_e2e_test.cpp
    tests/log_under_change_test.cpp
    tests/maintenance_e2e_test.cpp
    tests/maintenance_faults_test.cpp
    tests/maintenance_tmpfs_test.cpp
    tests/real_lists_test.cpp
    tests/taly_areas_test.cpp
    tests/terminal_test.cpp
    tests/top_e2e_test.cpp
    tests/test_support.cpp)

#Stops the configuration when a source file of the repository is in no list above : a file
#that is forgotten here would silently not be built, and its tests not run.
function(taly_check_sources_listed root)
  file(GLOB_RECURSE found RELATIVE ${root} ${root}/src/*.cpp ${root}/tests/*.cpp)
  set(listed ${TALY_CORE_SOURCES} ${TALY_TEST_SOURCES} src/app/main.cpp)
  list(REMOVE_ITEM found ${listed})
  if(found)
    message(FATAL_ERROR "not listed in cmake/taly_sources.cmake: ${found}")
  endif()
endfunction()

# The sources of a list with the repository root in front: taly_sources(OUT LIST ROOT).
function(taly_sources out list root)
  set(paths ${${list}})
  list(TRANSFORM paths PREPEND "${root}/")
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# Writes version.h (from src/version.h.in) below the build directory and returns the directory
# to add to the include path.
function(taly_configure_version out root)
  configure_file(${root}/src/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/version.h @ONLY)
  set(${out} ${CMAKE_CURRENT_BINARY_DIR}/generated PARENT_SCOPE)
endfunction()
