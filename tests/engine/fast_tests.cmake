# The fast spectrum against the reference: magnitudes bit for bit and MIDI
# bytes, on every instruction set this processor can run.
sorvanel_add_gtest(fast_spectrum_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fast_spectrum_test.cpp
  LIBRARIES sorvanel_engine sorvanel_platform_testing)
