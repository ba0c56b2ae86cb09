# Tests of the setup dialog, setup files, profile and sequencer launch.

# A stand-in sequencer: writes the folder it was started in and its
# arguments to "probe-out.txt" there.
add_executable(sequencer_probe ${CMAKE_CURRENT_LIST_DIR}/sequencer_probe.cpp)
sorvanel_target_defaults(sequencer_probe)

add_executable(setup_ui_tests
  ${CMAKE_CURRENT_LIST_DIR}/setup_dialog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sequencer_launch_test.cpp
)
target_link_libraries(setup_ui_tests PRIVATE sorvanel_ui sorvanel_platform_testing GTest::gtest_main)
target_include_directories(setup_ui_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(setup_ui_tests PRIVATE
  SORVANEL_SEQUENCER_PROBE="$<TARGET_FILE:sequencer_probe>")
add_dependencies(setup_ui_tests sequencer_probe)
sorvanel_target_defaults(setup_ui_tests)
gtest_discover_tests(setup_ui_tests)

if(TARGET sorvanel_qt)
  add_executable(qt_setup_dialog_tests ${CMAKE_CURRENT_LIST_DIR}/qt_setup_dialog_test.cpp)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(qt_setup_dialog_tests PRIVATE sorvanel_qt sorvanel_platform_testing
    Qt6::Test GTest::gtest)
  target_include_directories(qt_setup_dialog_tests PRIVATE ${PROJECT_SOURCE_DIR})
  # Where the screenshot of the dialog goes.
  target_compile_definitions(qt_setup_dialog_tests PRIVATE
    SORVANEL_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs")
  sorvanel_target_defaults(qt_setup_dialog_tests)
  gtest_discover_tests(qt_setup_dialog_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
