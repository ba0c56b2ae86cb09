# The fast spectrum against the reference: magnitudes bit for bit and MIDI
# bytes, on every instruction set this processor can run.
add_executable(fast_spectrum_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/fast_spectrum_test.cpp
)
target_link_libraries(fast_spectrum_tests PRIVATE sorvanel_engine sorvanel_platform_testing GTest::gtest_main)
target_include_directories(fast_spectrum_tests PRIVATE ${PROJECT_SOURCE_DIR})
sorvanel_target_defaults(fast_spectrum_tests)
gtest_discover_tests(fast_spectrum_tests)
