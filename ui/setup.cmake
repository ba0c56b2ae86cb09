# The setup dialog's logic, setup files, the profile and the sequencer
# launch, with the setup dialog's template.
target_sources(sorvanel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/setup_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sequencer_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../resources/fen_setup.cpp
)
if(NOT WIN32)
  # The launch reaps the sequencer from a thread of its own.
  find_package(Threads REQUIRED)
  target_link_libraries(sorvanel_ui PRIVATE Threads::Threads)
endif()
