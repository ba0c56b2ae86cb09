# The setup dialog on Qt.
target_sources(sorvanel_qt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qt_setup_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_setup_dialog.h
)
