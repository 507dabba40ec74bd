# fmt_lean_shared_library(TARGET)
# How the shared libraries that a player loads at start-up are linked
# (libformat.so and the platform stand-ins beside it), in one place so that
# every toolchain gets the same.  Loading them is part of every start-up:
# - the C++ runtime is linked in and kept inside (--exclude-libs), so a host
#   that is not C++ loads no libstdc++ and libgcc_s and pays none of their
#   several thousand relocations; nothing of C++ crosses these libraries'
#   C interfaces, so each may hold its own copy;
# - functions bind to their own definitions at link time
#   (-Bsymbolic-functions): no symbol look-up at load for the library's
#   calls to its own exported functions.  Data still binds at load time, so
#   a host that takes g_stFormat_entry by copy relocation and writes its
#   host word is seen by the library;
# - -O1 and the GNU hash table make the look-ups that are left cheaper, and
#   --as-needed drops libraries nothing is taken from.
# FMT_STATIC_CXX_RUNTIME off keeps the shared C++ runtime (for a box whose
# player has it loaded already).  Sanitizer and fuzzer builds keep it too:
# their runtimes replace operator new and delete, which a linked-in copy
# would bypass.
option(FMT_STATIC_CXX_RUNTIME "Link the C++ runtime into the libraries a player loads" ON)

function(fmt_lean_shared_library target)
  target_link_options(${target} PRIVATE
    -Wl,-O1 -Wl,--as-needed -Wl,--hash-style=gnu -Wl,-Bsymbolic-functions)
  if(FMT_STATIC_CXX_RUNTIME AND NOT (FMT_SANITIZE OR FMT_TSAN OR FMT_BUILD_FUZZ))
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL)
  endif()
endfunction()
