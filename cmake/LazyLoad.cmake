# mrv_lazy_group(<target> <group> NAMES <file> LIBRARIES <soname>...): trampolines in <target>
# for every function named in <file> (one name a line; "#" starts a comment). Each is a hidden
# definition of that name, so the target's own calls bind to it and the libraries need not
# be linked; the first call of any of them loads the libraries, in the order given, and each
# function is looked up at its own first call (platform/lazyload/LazyGroup.h). The target also needs
# platform/lazyload/lazy_thunk.S and the platform component.
include_guard(GLOBAL)

function(mrv_lazy_group target group)
  cmake_parse_arguments(A "" "NAMES" "LIBRARIES" ${ARGN})
  file(STRINGS ${A_NAMES} lines)
  set(functions)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND functions ${line})
    endif()
  endforeach()
  list(LENGTH functions count)
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${A_NAMES})

  set(text "/* Made by cmake/LazyLoad.cmake from ${source}: do not edit. */\n\n")
  string(APPEND text "        .section .rodata\n.Llibraries:\n")
  foreach(library IN LISTS A_LIBRARIES)
    string(APPEND text "        .asciz \"${library}\"\n")
  endforeach()
  string(APPEND text "        .asciz \"\"\n.Lnames:\n")
  foreach(function IN LISTS functions)
    string(APPEND text "        .asciz \"${function}\"\n")
  endforeach()

  set(descriptor mrv_lazy_group_${group})
  string(APPEND text "\n        .data\n        .balign 8\n.Lslots:\n"
    "        .rept ${count}\n        .quad .Lresolve\n        .endr\n"
    "        .type ${descriptor}, @object\n        .size ${descriptor}, 40\n${descriptor}:\n"
    "        .quad .Llibraries, .Lnames, .Lslots, ${count}, 0\n\n"
    "        .text\n.Lresolve:\n        leaq ${descriptor}(%rip), %r10\n"
    "        jmp mrv_lazy_resolve_common\n")
  set(index 0)
  foreach(function IN LISTS functions)
    math(EXPR offset "${index} * 8")
    string(APPEND text "\n        .globl ${function}\n        .hidden ${function}\n"
      "        .type ${function}, @function\n        .p2align 4\n${function}:\n"
      "        movl $${index}, %r11d\n        jmp *.Lslots+${offset}(%rip)\n"
      "        .size ${function}, .-${function}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND text "\n        .section .note.GNU-stack, \"\", @progbits\n")

  set(output ${CMAKE_CURRENT_BINARY_DIR}/lazy/${group}_trampolines.S)
  # Written only when it changes, so that a configure run rebuilds nothing.
  set(previous "")
  if(EXISTS ${output})
    file(READ ${output} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${output} "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_NAMES})
  target_sources(${target} PRIVATE ${output})
endfunction()
