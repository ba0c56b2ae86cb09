# The wave device on Qt Multimedia and its Qt-free wave memory and RIFF
# code, added to the desktop program's Qt library.
find_package(Qt6 REQUIRED COMPONENTS Core Multimedia)

get_filename_component(_sorvanel_wave_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

if(NOT TARGET sorvanel_qt)
  add_library(sorvanel_qt STATIC)
  target_include_directories(sorvanel_qt PUBLIC ${_sorvanel_wave_root})
  target_link_libraries(sorvanel_qt PUBLIC sorvanel_platform_core)
  sorvanel_target_defaults(sorvanel_qt)
endif()

target_sources(sorvanel_qt PRIVATE
  ${_sorvanel_wave_root}/platform/wave_memory.cpp
  ${_sorvanel_wave_root}/platform/riff_wave.cpp
  ${_sorvanel_wave_root}/platform/qt/qt_wave_device.cpp
)
target_link_libraries(sorvanel_qt PUBLIC Qt6::Core Qt6::Multimedia)
