# The analysis picture's window on Qt 6 Widgets, when the picture is built;
# its own library until the desktop program's build takes it in.
if(NOT TARGET sorvanel_picture OR NOT SORVANEL_BUILD_DESKTOP)
  return()
endif()
find_package(Qt6 QUIET COMPONENTS Widgets)
if(NOT TARGET Qt6::Widgets)
  return()
endif()
add_library(sorvanel_picture_window analysis_picture_window.cpp analysis_picture_window.h)
set_target_properties(sorvanel_picture_window PROPERTIES AUTOMOC ON)
target_include_directories(sorvanel_picture_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sorvanel_picture_window PUBLIC sorvanel_picture Qt6::Widgets)
sorvanel_target_defaults(sorvanel_picture_window)
