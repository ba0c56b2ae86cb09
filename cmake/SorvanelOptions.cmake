# Warnings, exact floating point and sanitizers for the project's own
# targets only.
function(sorvanel_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /fp:precise)
    if(SORVANEL_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
      -Wcast-align -Wformat=2
      # The analysis rounds each step as written; no fused multiply-adds.
      -ffp-contract=off)
    if(SORVANEL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(SORVANEL_SANITIZE)
      target_compile_options(${target} PRIVATE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endif()
endfunction()
