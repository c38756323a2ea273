# Warning set shared by the library, the tests and the tools.
set(KESTRAV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wundef -Wcast-qual
    -Wpointer-arith -Wvla)
set(KESTRAV_CXX_WARNINGS -Wnon-virtual-dtor -Wmissing-declarations -Wsuggest-override)
if(KESTRAV_WERROR)
  list(APPEND KESTRAV_WARNINGS -Werror)
endif()

function(kestrav_warnings target)
  target_compile_options(${target} PRIVATE ${KESTRAV_WARNINGS}
                         $<$<COMPILE_LANGUAGE:CXX>:${KESTRAV_CXX_WARNINGS}>)
endfunction()
