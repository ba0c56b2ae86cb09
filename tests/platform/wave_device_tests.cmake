# The wave device's tests: the wave memory, the RIFF files and the device on
# Qt Multimedia. The real sound path runs when SORVANEL_MIC_FIFO names the
# pipe of a test sound server's microphone, and is skipped otherwise.
if(TARGET sorvanel_qt)
  find_package(Qt6 REQUIRED COMPONENTS Core Multimedia)
  get_filename_component(_sorvanel_wave_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  add_executable(wave_device_tests
    ${CMAKE_CURRENT_LIST_DIR}/wave_test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wave_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_wave_device_test.cpp
  )
  target_link_libraries(wave_device_tests PRIVATE
    sorvanel_qt sorvanel_engine sorvanel_platform_testing GTest::gtest)
  target_include_directories(wave_device_tests PRIVATE ${_sorvanel_wave_root})
  sorvanel_target_defaults(wave_device_tests)
  # The sound tests share the one test microphone: never two at a time,
  # and never beside another test that records or plays.
  gtest_discover_tests(wave_device_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120
               RESOURCE_LOCK sorvanel_sound_server
    DISCOVERY_TIMEOUT 30)
endif()
