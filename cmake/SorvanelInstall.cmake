# Install locations and helpers: the usual places of an installed program
# (bin, share, share/man, ...), and manual pages compressed as Debian's are.
include(GNUInstallDirs)

# Installs the roff page `page` (relative to the calling folder, named
# NAME.SECTION) into share/man/manSECTION, gzip-compressed where gzip is
# found, else as it is.
function(sorvanel_install_man_page page)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[1-9]$" section ${name})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(destination ${CMAKE_INSTALL_MANDIR}/man${section})
  find_program(SORVANEL_GZIP gzip)
  if(NOT SORVANEL_GZIP)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  # -n leaves the name and time out, so that the same page packs to the same bytes.
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${SORVANEL_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${name}"
    VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()
